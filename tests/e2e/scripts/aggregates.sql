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
