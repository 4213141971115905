-- A table with a primary key, filled by one multi-row INSERT, read back
-- with WHERE, ORDER BY and COUNT(*), then changed by UPDATE and DELETE.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), n INTEGER);
INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', NULL), (4, 'four', 40);
SELECT id, name, n FROM t ORDER BY id;
SELECT name FROM t WHERE n > 15 ORDER BY name;
SELECT name FROM t WHERE n IS NULL;
SELECT COUNT(*) AS c FROM t;
UPDATE t SET n = n + 1 WHERE id <= 2;
SELECT id, n FROM t ORDER BY id DESC;
DELETE FROM t WHERE n IS NULL OR id = 4;
SELECT id, name, n FROM t ORDER BY id;
