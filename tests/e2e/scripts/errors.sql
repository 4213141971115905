-- Failing statements report their code, message, line and column, and
-- leave the data as it was.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
INSERT INTO t (id, name) VALUES (1, 'one'), (2, 'two');
INSERT INTO t (id, name) VALUES (3, 'three'), (1, 'again');
SELECT id, name FROM t ORDER BY id;
SELECT id FROM missing;
SELECT id
FROM t
WHERE id = = 1;
UPDATE t SET id = 2 WHERE id = 1;
SELECT id, name FROM t ORDER BY id;
-- A query of several columns as a result column does not compile.
CREATE TABLE tb (id INTEGER NOT NULL PRIMARY KEY, t_id INTEGER);
SELECT SELECT id, (SELECT COUNT(*) FROM tb WHERE tb.t_id = t.id) AS k FROM t;
SELECT (SELECT id, name FROM t) AS x FROM t;
SELECT id,
  (SELECT id, name FROM t) AS x FROM t;
-- A Float result out of range is a value error, as a Decimal one is.
SELECT 1e300 * 1e300 AS v FROM t;
SELECT -1e300 * 1e300 AS v FROM t;
SELECT SUM(1e308) AS s FROM t;
--! script
SCRIPT
BEGIN
  DECLARE n DOUBLE PRECISION DEFAULT 10;
  SET n = n * 1e308;
END
--! end
SELECT id FROM t WHERE 1e308 * 10 > id;
-- A refused CREATE TABLE leaves the catalog as it was, its longest
-- columns included, for this session and after a reopen.
CREATE TABLE t8 (c VARCHAR(1024));
CREATE TABLE t7n (a VARCHAR(1024) UNIQUE);
CREATE TABLE t7n (a INTEGER);
CREATE TABLE t8n (c VARCHAR(1024));
CREATE TABLE t8n (c VARCHAR(1024));
INSERT INTO t8 (c) VALUES ('kept');
--! reopen
SELECT c FROM t8;
SELECT a FROM t7n;
