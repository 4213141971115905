// A program that uses a server as an application would: it opens a remote
// session to the server that scripts/serve.sh starts, logs in, makes a
// database and a table on the server, inserts a row and reads it back.
//
//   orvconnect [port [password [folder]]]
//
// The port defaults to 12010 and the password to Administrator's start-up
// password. The database's files go to folder on the server's machine
// (default: the folder "example" under the server's working folder).
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/orvutf8.h"
#include "server/orvcomperror.h"
#include "server/orvdatabase.h"
#include "server/orvengine.h"
#include "server/orvfield.h"
#include "server/orvquery.h"
#include "server/orvsession.h"

using namespace orv;

namespace {

void Run(int32_t Port, const std::string& Password, const std::string& Folder) {
  // Components belong to the process-wide engine, which frees every one
  // left at FreeEngine.
  auto* Session = new TORVSession(nullptr);
  Session->SetSessionName(u"Example");
  Session->SetSessionType(stRemote);
  Session->SetRemoteAddress(u"127.0.0.1");
  Session->SetRemotePort(Port);
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(Utf8ToString(Password));
  Session->Open();

  // Databases are made through the server's "Configuration" database.
  TORVDatabase* Configuration = Session->OpenDatabase(u"Configuration");
  auto* Exists = new TORVQuery(nullptr);
  Exists->SetSessionName(u"Example");
  Exists->SetDatabaseName(u"Configuration");
  Exists->GetSQL().Add(u"SELECT Name FROM Databases WHERE Name = 'Example'");
  Exists->Open();
  const bool Made = !Exists->GetEOF();
  Exists->Free();
  if (!Made) Configuration->Execute(u"CREATE DATABASE \"Example\" PATH '" + Utf8ToString(Folder) + u"'");
  Session->CloseDatabase(Configuration);

  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"db");
  Database->SetDatabase(u"Example");
  Database->Open();
  Database->Execute(u"CREATE TABLE Greetings (ID INTEGER, Text VARCHAR(40))");
  Database->Execute(u"INSERT INTO Greetings VALUES (1, 'Hello from a remote session')");

  auto* Query = new TORVQuery(nullptr);
  Query->SetSessionName(u"Example");
  Query->SetDatabaseName(u"db");
  Query->GetSQL().Add(u"SELECT ID, Text FROM Greetings ORDER BY ID");
  Query->Open();
  for (Query->First(); !Query->GetEOF(); Query->Next())
    std::cout << StringToUtf8(Query->FieldByName(u"ID")->GetAsString()) << " "
              << StringToUtf8(Query->FieldByName(u"Text")->GetAsString()) << "\n";
  Query->Free();

  Database->Execute(u"DROP TABLE Greetings");
  Session->Close();
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t Port = argc > 1 ? std::atoi(argv[1]) : 12010;
  const std::string Password = argc > 2 ? argv[2] : "5$TgWe$5";
  const std::string Folder = argc > 3 ? argv[3] : "example";
  int Status = 0;
  try {
    Run(Port, Password, Folder);
  } catch (const EORVBaseException& E) {
    std::cerr << E.what() << "\n";
    Status = 1;
  }
  FreeEngine();
  return Status;
}
