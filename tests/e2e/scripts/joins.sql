-- Inner and left joins and GROUP BY over two tables.
CREATE TABLE dept (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20));
CREATE TABLE emp (id INTEGER NOT NULL PRIMARY KEY, dept INTEGER, pay INTEGER);
INSERT INTO dept (id, name) VALUES (1, 'north'), (2, 'south'), (3, 'east');
INSERT INTO emp (id, dept, pay) VALUES (1, 1, 100), (2, 1, 150), (3, 2, 90), (4, NULL, 70);
SELECT emp.id, dept.name FROM emp INNER JOIN dept ON emp.dept = dept.id ORDER BY emp.id;
SELECT dept.name, emp.id FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id ORDER BY dept.name, emp.id;
SELECT dept, COUNT(*) AS c, SUM(pay) AS total, MIN(pay) AS low, MAX(pay) AS high FROM emp GROUP BY dept ORDER BY dept;
SELECT dept.name, COUNT(emp.id) AS c FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id GROUP BY dept.name ORDER BY dept.name;
