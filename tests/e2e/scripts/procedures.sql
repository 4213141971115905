-- Procedures and functions made by CREATE PROCEDURE and CREATE FUNCTION
-- run from SQL: called by a script, by another procedure and by
-- themselves, with parameters going in and out; SELECT ... INTO fills a
-- script's variables at run time.
CREATE TABLE log (n INTEGER, note VARCHAR(20));
--! statement
CREATE PROCEDURE addrow(IN v INTEGER, IN note VARCHAR(20))
BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO log (n, note) VALUES (?, ?)' USING v, note;
END
--! end
--! statement
CREATE PROCEDURE countdown(IN v INTEGER)
BEGIN
  IF v > 0 THEN
    CALL addrow(v, 'countdown');
    CALL countdown(v - 1);
  END IF;
END
--! end
--! statement
CREATE PROCEDURE twice(IN v INTEGER, OUT w INTEGER)
BEGIN
  SET w = v * 2;
END
--! end
--! statement
CREATE FUNCTION fact(IN v INTEGER) RETURNS INTEGER
BEGIN
  IF v <= 1 THEN
    RETURN 1;
  END IF;
  RETURN v * fact(v - 1);
END
--! end
--! script
SCRIPT
BEGIN
  DECLARE r INTEGER;
  CALL addrow(100, 'script');
  CALL countdown(3);
  CALL twice(21, r);
  CALL addrow(r, 'out');
  CALL addrow(fact(5), 'function');
END
--! end
SELECT n, note FROM log ORDER BY n;
SELECT fact(6) AS f FROM log WHERE n = 100;
--! script
SCRIPT
BEGIN
  DECLARE total INTEGER;
  DECLARE rows INTEGER;
  DECLARE stmt STATEMENT;
  PREPARE stmt FROM 'SELECT SUM(n), COUNT(*) INTO ?, ? FROM log WHERE note = ''countdown''';
  EXECUTE stmt USING total, rows;
  CALL addrow(total * 1000 + rows, 'into');
END
--! end
SELECT n, note FROM log WHERE note = 'into';
--! script
SCRIPT
BEGIN
  CALL missing(1);
END
--! end
--! reopen
--! script
SCRIPT
BEGIN
  CALL countdown(2);
END
--! end
SELECT COUNT(*) AS n FROM log WHERE note = 'countdown';
