-- EXECUTE IMMEDIATE in a script prepares its text on the database: the
-- USING values become its parameters, a query leaves no cursor behind,
-- and an error of the text is reported where the text stands in the
-- script.
CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
--! script
SCRIPT
BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO t (id, name) VALUES (?, ?)' USING 1, 'one';
  EXECUTE IMMEDIATE 'INSERT INTO t (id, name) VALUES (2, ' || '''two'')';
  EXECUTE IMMEDIATE 'SELECT id FROM t';
END
--! end
--! cursors
SELECT id, name FROM t ORDER BY id;
--! script
SCRIPT
BEGIN
  EXECUTE IMMEDIATE 'SELEC 1';
END
--! end
--! script
SCRIPT
BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO t (id, name) VALUES (1, ''again'')';
END
--! end
--! cursors
SELECT id, name FROM t ORDER BY id;
