-- Rows stay after the session closes and a new one opens the database.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
INSERT INTO t (id, name) VALUES (1, 'one'), (2, 'two');
--! reopen
SELECT id, name FROM t ORDER BY id;
DELETE FROM t WHERE id = 1;
--! reopen
SELECT id, name FROM t ORDER BY id;
