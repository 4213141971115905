-- Aggregates without FROM, over no row, and DISTINCT over groups.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, c INTEGER);
INSERT INTO t (id, c) VALUES (1, 5), (2, 5), (3, 7);
-- A query without FROM is one row.
SELECT COUNT(*) AS c;
SELECT 54 AS k, COUNT(*) AS c;
SELECT MAX(1) AS m;
SELECT - MAX(1) AS m;
SELECT MAX(1) + 1 AS m;
SELECT 1 + MAX(1) AS m;
SELECT - COUNT(*) AS c;
SELECT - MAX(c) AS m FROM t;
SELECT MAX(c) + 1 AS m, MIN(c) * 2 AS n FROM t;
-- Over no qualifying row an aggregate is NULL and COUNT is 0; its argument
-- is never evaluated.
SELECT SUM(74) AS s FROM t WHERE NULL IS NOT NULL;
SELECT MAX(99) AS m FROM t WHERE FALSE;
SELECT MAX(99) AS m, MIN(1) AS n, AVG(3) AS a, SUM(c) AS s, COUNT(*) AS k, COUNT(c) AS kc, 7 AS seven FROM t WHERE id > 10;
SELECT SUM(74) + 1 AS s FROM t WHERE id > 10;
SELECT SUM(1 / 0) AS s FROM t WHERE FALSE;
SELECT c, COUNT(*) AS k FROM t WHERE FALSE GROUP BY c;
-- DISTINCT applies to the grouped rows.
SELECT DISTINCT -21 AS v FROM t GROUP BY c;
SELECT DISTINCT COUNT(*) AS k FROM t GROUP BY id ORDER BY k;
SELECT DISTINCT c, COUNT(*) AS k FROM t GROUP BY c, id ORDER BY c;
SELECT DISTINCT c FROM t GROUP BY c HAVING COUNT(*) > 1;
