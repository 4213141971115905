-- A second session sees what the first committed; a rolled-back
-- transaction leaves nothing behind.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
INSERT INTO t (id, name) VALUES (1, 'one');
--! session 2
SELECT id, name FROM t ORDER BY id;
--! start transaction
INSERT INTO t (id, name) VALUES (2, 'two');
SELECT COUNT(*) AS c FROM t;
--! rollback
SELECT COUNT(*) AS c FROM t;
--! session 1
SELECT id, name FROM t ORDER BY id;
--! start transaction
INSERT INTO t (id, name) VALUES (3, 'three');
--! commit
--! session 2
SELECT id, name FROM t ORDER BY id;
--! commit
