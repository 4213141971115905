-- CREATE TABLE ... AS takes its columns from the query and, WITH DATA,
-- its rows; a column list renames the columns in order; a query that
-- fails while the rows go in leaves no table behind.
CREATE TABLE s (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), amount INTEGER);
INSERT INTO s (id, name, amount) VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30), (4, 'four', 20);
CREATE TABLE copied AS SELECT id, name FROM s WHERE amount > 10 WITH DATA;
SELECT id, name FROM copied ORDER BY id;
CREATE TABLE renamed (a, b) AS SELECT id, amount * 2 FROM s WITH DATA;
SELECT a, b FROM renamed ORDER BY a;
CREATE TABLE totals AS SELECT amount, COUNT(*) AS n, LIST(ORDERED name) AS names FROM s GROUP BY amount WITH DATA;
SELECT amount, n, names FROM totals ORDER BY amount;
CREATE TABLE summary AS SELECT LIST(ORDERED name) AS names, LIST(DISTINCT ORDERED CAST(amount AS VARCHAR(10)), ';') AS amounts FROM s WITH DATA;
SELECT names, amounts FROM summary;
CREATE TABLE shaped AS SELECT id, name FROM s WITH NO DATA;
SELECT id, name FROM shaped;
INSERT INTO shaped (id, name) VALUES (5, 'five');
SELECT id, name FROM shaped;
CREATE TABLE failed AS SELECT id, CAST(name AS INTEGER) AS q FROM s WITH DATA;
SELECT id FROM failed;
CREATE TABLE failed AS SELECT id FROM s WHERE amount = 20 WITH DATA;
SELECT id FROM failed ORDER BY id;
CREATE TABLE copied AS SELECT id FROM s WITH DATA;
SELECT id, name FROM copied ORDER BY id;
--! reopen
SELECT id, name FROM copied ORDER BY id;
SELECT a, b FROM renamed ORDER BY a;
