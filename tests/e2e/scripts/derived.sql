-- Derived tables and set operators over stored tables.
CREATE TABLE a (id INTEGER NOT NULL PRIMARY KEY, n INTEGER);
CREATE TABLE b (id INTEGER NOT NULL PRIMARY KEY, n INTEGER);
INSERT INTO a (id, n) VALUES (1, 10), (2, 20), (3, 30), (4, NULL);
INSERT INTO b (id, n) VALUES (1, 20), (2, 40);
SELECT d.id, d.m FROM (SELECT id, n * 2 AS m FROM a WHERE n IS NOT NULL) AS d ORDER BY d.id;
SELECT COUNT(*) AS c FROM (SELECT n FROM a UNION SELECT n FROM b) AS u;
SELECT n FROM a UNION SELECT n FROM b ORDER BY n;
SELECT n FROM a INTERSECT SELECT n FROM b;
SELECT a.id FROM a WHERE a.n IN (SELECT b.n FROM b);
SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.n > a.n) AS bigger FROM a ORDER BY a.id;
SELECT a.id, d.m FROM a INNER JOIN (SELECT id, n + 1 AS m FROM b) AS d ON d.id = a.id ORDER BY a.id;
SELECT a.id, d.m FROM a LEFT OUTER JOIN (SELECT id, n AS m FROM b WHERE n > 25) AS d ON d.id = a.id ORDER BY a.id;
SELECT g.big, g.c, g.s FROM (SELECT n > 15 AS big, COUNT(*) AS c, SUM(n) AS s FROM a GROUP BY n > 15) AS g ORDER BY g.s;
SELECT g.n, g.c FROM (SELECT b.n, COUNT(a.id) AS c FROM b LEFT OUTER JOIN a ON a.n = b.n GROUP BY b.n) AS g ORDER BY g.n;
SELECT g.n, g.c FROM (SELECT b.n, COUNT(a.id) AS c FROM b LEFT OUTER JOIN a ON a.n = b.n GROUP BY b.n) AS g WHERE g.c > 0;
SELECT d.n, COUNT(*) AS c FROM (SELECT n FROM a UNION ALL SELECT n FROM b) AS d GROUP BY d.n ORDER BY d.n;
SELECT d.m, d.id FROM (SELECT n AS m, id FROM a WHERE id > 1) AS d ORDER BY d.id;
SELECT b.id, d.k FROM b INNER JOIN (SELECT n AS k, id FROM a) AS d ON d.k = b.n;
-- A run-time failure inside a derived table's or a view's query reaches
-- the client as its error, and the session goes on.
SELECT * FROM (SELECT id FROM a WHERE id > CAST('x' AS INTEGER)) AS d;
CREATE VIEW failing AS SELECT id FROM a WHERE id > CAST('x' AS INTEGER);
SELECT * FROM failing;
SELECT b.id FROM b INNER JOIN failing AS f ON f.id = b.id;
SELECT * FROM failing;
-- A derived table whose query is refused while it is bound.
SELECT 1 FROM (SELECT SELECT n, id FROM a) AS d;
SELECT 1 FROM (SELECT (SELECT n, id FROM b) AS x FROM a) AS d;
SELECT d.id FROM (SELECT id FROM a WHERE id < 3) AS d ORDER BY d.id;
-- Conditions and stars over the computed columns of derived tables and
-- views whose rows come from one base table.
SELECT m FROM (SELECT id + 1 AS m FROM a) AS d WHERE m > 2 ORDER BY m;
SELECT d.id, d.m FROM (SELECT id, n * 2 AS m FROM a) AS d WHERE d.m > 20 OR d.id = 1 ORDER BY d.id;
SELECT * FROM (SELECT id, n + id AS s FROM a) AS d ORDER BY id;
CREATE VIEW sums AS SELECT id, n + id AS s FROM a;
SELECT * FROM sums ORDER BY id;
SELECT * FROM sums WHERE s > 15;
SELECT * FROM sums WHERE id > 2 ORDER BY id;
CREATE VIEW tripled AS SELECT s, id * 3 AS t FROM sums;
SELECT * FROM tripled ORDER BY t;
SELECT * FROM tripled WHERE t > 3 AND s IS NOT NULL;
SELECT b.id, d.m FROM b, (SELECT id, n + 1 AS m FROM a) AS d WHERE d.m = b.n + 1 ORDER BY b.id;
UPDATE sums SET id = id + 10 WHERE s > 25;
DELETE FROM sums WHERE s = 11;
SELECT * FROM sums ORDER BY id;
-- Join conditions on the computed columns of derived tables and views:
-- tested on each row, inner and outer, whichever side is joined.
INSERT INTO b (id, n) VALUES (3, 21), (4, 31), (5, 31);
CREATE VIEW va AS SELECT id, n + 1 AS m FROM a;
SELECT b.id, d.id AS did, d.m FROM b INNER JOIN (SELECT id, n + 1 AS m FROM a) AS d ON d.m = b.n ORDER BY b.id;
SELECT * FROM b INNER JOIN (SELECT id, n + 1 AS m FROM a) AS d ON d.m = b.n ORDER BY b.id;
SELECT b.id, d.m FROM b LEFT OUTER JOIN (SELECT id, n + 1 AS m FROM a) AS d ON d.m = b.n ORDER BY b.id;
SELECT b.id, v.id AS vid, v.m FROM b LEFT OUTER JOIN va AS v ON v.m = b.n ORDER BY b.id;
SELECT b.id, v.id AS vid FROM b LEFT OUTER JOIN va AS v ON v.m = b.n AND v.id > 5 ORDER BY b.id;
SELECT * FROM va INNER JOIN b ON va.m = b.n ORDER BY b.id;
SELECT d.id, b.id AS bid FROM (SELECT id, n + 1 AS m FROM a) AS d LEFT OUTER JOIN b ON b.n = d.m ORDER BY d.id, b.id;
SELECT b.id, a.n FROM b INNER JOIN va AS v ON v.m = b.n INNER JOIN a ON a.id = v.id ORDER BY b.id;
SELECT b.id, v.m FROM b INNER JOIN va AS v ON v.m = b.n WHERE v.m > 25 ORDER BY b.id;
SELECT b.id, v.m, w.y FROM b LEFT OUTER JOIN va AS v ON v.m = b.n LEFT OUTER JOIN (SELECT n * 2 AS y FROM a) AS w ON w.y = v.m * 2 - 2 ORDER BY b.id;
