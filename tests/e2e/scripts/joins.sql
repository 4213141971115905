-- Inner and left joins and GROUP BY over two tables.
CREATE TABLE dept (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
CREATE TABLE emp (id INTEGER NOT NULL PRIMARY KEY, dept INTEGER, pay INTEGER);
INSERT INTO dept (id, name) VALUES (1, 'north'), (2, 'south'), (3, 'east');
INSERT INTO emp (id, dept, pay) VALUES (1, 1, 100), (2, 1, 150), (3, 2, 90), (4, NULL, 70);
SELECT emp.id, dept.name FROM emp INNER JOIN dept ON emp.dept = dept.id ORDER BY emp.id;
SELECT dept.name, emp.id FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id ORDER BY dept.name, emp.id;
SELECT dept, COUNT(*) AS c, SUM(pay) AS total, MIN(pay) AS low, MAX(pay) AS high FROM emp GROUP BY dept ORDER BY dept;
SELECT dept.name, COUNT(emp.id) AS c FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id GROUP BY dept.name ORDER BY dept.name;
-- A join whose condition reads no column of both tables, then a comma:
-- every table still takes each of its rows.
CREATE TABLE t0 (x INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE t1 (x INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE t2 (x INTEGER NOT NULL PRIMARY KEY);
INSERT INTO t0 (x) VALUES (1), (2), (3);
INSERT INTO t1 (x) VALUES (10), (20), (30);
INSERT INTO t2 (x) VALUES (100), (200), (300);
SELECT COUNT(*) AS c FROM t2 JOIN t1 ON t2.x > 0, t0;
SELECT COUNT(*) AS c FROM t2 JOIN t1 ON t1.x > 0, t0;
SELECT COUNT(*) AS c FROM t2 JOIN t1 ON t2.x > 150, t0;
SELECT COUNT(*) AS c FROM t2 JOIN t1 ON t2.x > 0 JOIN t0 ON t2.x > 100;
SELECT t2.x, t1.x, t0.x FROM t2 JOIN t1 ON t2.x > 250, t0 ORDER BY t2.x, t1.x, t0.x;
