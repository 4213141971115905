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
