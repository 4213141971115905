#include "storage/orvosfilemgr.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/orvdatetime.h"
#include "base/orverror.h"
#include "base/orvutf8.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// A manager that leaves other processes free to open its files and locks
// byte ranges on disk.
class SharedOSFileManager : public TORVOSFileManager {
 public:
  bool GetExclusiveFileAccess() override { return false; }
};

// One that also tells which names it has registered.
class TRegistry : public SharedOSFileManager {
 public:
  std::set<TORVString> Registered() {
    TORVReadLocked Guard(FFilesLock);
    std::set<TORVString> Names;
    for (const auto& File : FFiles) Names.insert(File->GetRegisteredName());
    return Names;
  }
  static constexpr size_t Cap = MaxIdleFiles;
};

// A step of a held file's test: a write of Count bytes (none zero) at At,
// or with Count 0 a cut to At.
struct THeldStep {
  int64_t At;
  int32_t Count;
};

// The steps on Stream, and on Model as the bytes the file must then hold.
void ApplyHeldSteps(TORVStream& Stream, const std::vector<THeldStep>& Steps, std::vector<uint8_t>& Model) {
  uint8_t Seed = 1;
  for (const THeldStep& Step : Steps) {
    if (Step.Count == 0) {
      Stream.SetSize(Step.At);
      Model.resize(static_cast<size_t>(Step.At), 0);
      continue;
    }
    TORVBytes Data(static_cast<size_t>(Step.Count));
    for (uint8_t& Byte : Data) Byte = Seed++ | 1;
    Stream.Seek(Step.At, orBeginning);
    ASSERT_EQ(Stream.Write(Data, 0, Step.Count), Step.Count);
    if (static_cast<size_t>(Step.At + Step.Count) > Model.size())
      Model.resize(static_cast<size_t>(Step.At + Step.Count), 0);
    std::copy(Data.begin(), Data.end(), Model.begin() + Step.At);
  }
}

class OSFiles : public test::TempFolderTest {
 protected:
  void WriteText(const std::string& Name, const std::string& Text) {
    std::ofstream(Folder() / Name, std::ios::binary) << Text;
  }
  std::string ReadText(const std::string& Name) {
    std::ifstream In(Folder() / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  static std::string ErrorOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVException& E) {
      return std::to_string(E.ErrorCode()) + " " + StringToUtf8(E.ErrorMsg());
    }
    return "no error";
  }
  std::string Utf8(const TORVString& Text) { return StringToUtf8(Text); }
};

TEST_F(OSFiles, ReadOnlyFileOpensReadOnlyWithoutError) {
  WriteText("r.dat", "abc");
  std::filesystem::permissions(Folder() / "r.dat", std::filesystem::perms::owner_read);
  SharedOSFileManager Manager;
  Manager.Initialize();
  auto Stream = Manager.OpenFile(PathName("r.dat"), TORVFileOptions());
  EXPECT_TRUE(Stream->GetOptions().Contains(foReadOnly));
  TORVBytes Buffer(3);
  EXPECT_EQ(Stream->Read(Buffer, 0, 3), 3);
  EXPECT_EQ(Stream->Write(Buffer, 0, 3), -1);
}

TEST_F(OSFiles, FailuresCarryTheFileNamesAndTheSystemText) {
  SharedOSFileManager Manager;
  Manager.Initialize();
  WriteText("a.dat", "A");
  WriteText("b.dat", "B");
  const std::string A = Utf8(PathName("a.dat"));
  const std::string B = Utf8(PathName("b.dat"));
  const std::string Missing = Utf8(PathName("missing.dat"));
  const std::string Deep = Utf8(PathName("no/such.dat"));
  EXPECT_EQ(ErrorOf([&] { Manager.OpenFile(PathName("missing.dat"), TORVFileOptions()); }),
            "600 File manager error (Cannot open file " + Missing + " (OS Error: No such file or directory))");
  EXPECT_EQ(ErrorOf([&] { Manager.CreateFile(PathName("no/such.dat"), TORVFileOptions()); }),
            "600 File manager error (Cannot create file " + Deep + " (OS Error: No such file or directory))");
  EXPECT_EQ(ErrorOf([&] { Manager.RenameFile(PathName("a.dat"), PathName("b.dat")); }),
            "600 File manager error (Cannot rename the file " + A + " to " + B + " (OS Error: File exists))");
  EXPECT_EQ(ErrorOf([&] { Manager.DeleteFile(PathName("missing.dat")); }),
            "600 File manager error (Cannot delete the file " + Missing + " (OS Error: No such file or directory))");
  EXPECT_EQ(ReadText("a.dat"), "A");
  EXPECT_EQ(ReadText("b.dat"), "B");
  EXPECT_EQ(Manager.GetNumFiles(), 0);  // failed opens leave the registry alone

  // A registered file renames on disk and in the registry.
  auto Stream = Manager.CreateFile(PathName("c.dat"), TORVFileOptions{foLockable});
  Stream->Close();
  Manager.RenameFile(PathName("a.dat"), PathName("d.dat"));
  EXPECT_EQ(ReadText("d.dat"), "A");
  Manager.DeleteFile(PathName("d.dat"));
  EXPECT_FALSE(std::filesystem::exists(Folder() / "d.dat"));
}

TEST_F(OSFiles, CreatePathMakesEveryMissingFolder) {
  TORVOSFileManager Manager;
  EXPECT_TRUE(Manager.CreatePath(PathName("x/y/z/")));
  EXPECT_TRUE(std::filesystem::is_directory(Folder() / "x" / "y" / "z"));
  EXPECT_TRUE(Manager.CreatePath(PathName("x/y/w")));
  EXPECT_TRUE(Manager.PathExists(PathName("x/y/w")));
  EXPECT_TRUE(Manager.CreatePath(u""));
  WriteText("file", "");
  EXPECT_FALSE(Manager.CreatePath(PathName("file/sub")));
  EXPECT_TRUE(Manager.DeletePath(PathName("x/y/w/")));
  EXPECT_FALSE(Manager.PathExists(PathName("x/y/w")));
  EXPECT_FALSE(Manager.DeletePath(PathName("x")));  // not empty
}

TEST_F(OSFiles, TheFileSystemAnswersForNames) {
  TORVOSFileManager Manager;
  WriteText("T.ORVTbl", "12345");
  WriteText("U.orvtbl", "");
  WriteText("V.ORVIdx", "");
  std::filesystem::create_directory(Folder() / "D.ORVTbl");
  EXPECT_TRUE(Manager.FileExists(PathName("T.ORVTbl"), TORVFileOptions()));
  EXPECT_TRUE(Manager.FileExists(PathName("D.ORVTbl"), TORVFileOptions()));
  EXPECT_FALSE(Manager.FileExists(PathName("none"), TORVFileOptions()));
  EXPECT_EQ(Manager.FileSize(PathName("T.ORVTbl"), TORVFileOptions()), 5);
  EXPECT_EQ(Manager.FileSize(PathName("D.ORVTbl"), TORVFileOptions()), 0);
  int64_t Now = CurrentTimeStamp(false);
  int64_t Modified = Manager.FileModification(PathName("T.ORVTbl"), TORVFileOptions());
  EXPECT_LE(std::llabs(Now - Modified), 60000);
  int64_t Created = Manager.FileCreation(PathName("T.ORVTbl"), TORVFileOptions());
  if (Created != 0) {
    EXPECT_LE(std::llabs(Now - Created), 60000);
  }
  EXPECT_EQ(Manager.FileModification(PathName("none"), TORVFileOptions()), 0);

  TORVStringsList Names;
  Manager.GetFileNames(PathName("*.ORVTBL"), false, Names);
  ASSERT_EQ(Names.GetCount(), 2);
  EXPECT_EQ(Names.GetStrings(0), u"T");
  EXPECT_EQ(Names.GetStrings(1), u"U");
}

TEST_F(OSFiles, ExclusiveAccessKeepsALockableFileOpenUntilReset) {
  auto Manager = std::make_unique<TORVOSFileManager>();
  Manager->Initialize();
  auto Stream = Manager->CreateFile(PathName("t.dat"), TORVFileOptions{foLockable});
  TORVBytes Data{1, 2, 3};
  Stream->Write(Data, 0, 3);
  TORVOSFile* File = static_cast<TORVOSFile*>(Stream->GetFileObject());
  Stream->Close();
  EXPECT_TRUE(File->HandleOpen());
  EXPECT_EQ(Manager->GetNumFiles(), 1);

  // Any other opener, in this process or another, is kept out.
  SharedOSFileManager Other;
  Other.Initialize();
  std::string Refused = ErrorOf([&] { Other.OpenFile(PathName("t.dat"), TORVFileOptions{foReadOnly}); });
  EXPECT_NE(Refused.find("600 File manager error (Cannot open file"), std::string::npos) << Refused;

  // Locks never reach the disk: the in-process table decides.
  auto Again = Manager->OpenFile(PathName("t.dat"), TORVFileOptions{foLockable});
  EXPECT_TRUE(Again->LockRegion(100, 10));
  EXPECT_FALSE(Again->LockRegion(105, 1));
  // Creating it again empties it although the handle stayed open.
  Again->Close();
  EXPECT_EQ(Manager->CreateFile(PathName("t.dat"), TORVFileOptions{foLockable})->GetSize(), 0);

  Manager->Reset();
  EXPECT_EQ(Other.OpenFile(PathName("t.dat"), TORVFileOptions())->GetSize(), 0);
}

// Under exclusive access a closed file stays registered with its handle.
// A rename onto its name goes through once another process deleted the
// file (the registry alone held the name), and is refused while the file
// is still there, as before.
TEST_F(OSFiles, ARenameOntoAClosedFileDeletedElsewhereTakesItsName) {
  for (const bool DeletedElsewhere : {true, false}) {
    SCOPED_TRACE(DeletedElsewhere ? "deleted elsewhere" : "still there");
    TORVOSFileManager Manager;
    Manager.Initialize();
    for (const char* Name : {"a.dat", "a.Old"}) {
      auto Stream = Manager.CreateFile(PathName(Name), TORVFileOptions{foLockable});
      TORVBytes Data(static_cast<size_t>(Name[2] == 'd' ? 3 : 5), 7);
      Stream->Write(Data, 0, static_cast<int32_t>(Data.size()));
      Stream->Close();
    }
    ASSERT_EQ(Manager.GetNumFiles(), 2);
    if (DeletedElsewhere) std::filesystem::remove(Folder() / "a.Old");
    const std::string Error = ErrorOf([&] { Manager.RenameFile(PathName("a.dat"), PathName("a.Old")); });
    if (DeletedElsewhere) {
      EXPECT_EQ(Error, "no error");
      EXPECT_EQ(Manager.GetNumFiles(), 1);
      EXPECT_EQ(Manager.OpenFile(PathName("a.Old"), TORVFileOptions{foLockable})->GetSize(), 3);
      EXPECT_FALSE(std::filesystem::exists(Folder() / "a.dat"));
    } else {
      EXPECT_NE(Error.find("600 File manager error (Access denied"), std::string::npos) << Error;
      EXPECT_EQ(std::filesystem::file_size(Folder() / "a.Old"), 5u);
    }
    Manager.Reset();
    std::filesystem::remove(Folder() / "a.dat");
    std::filesystem::remove(Folder() / "a.Old");
  }
}

// A handle kept idle past its last close must not keep a file another
// process deleted on the disk: the next close after a second lets it go,
// and a file still named stays idle.
TEST_F(OSFiles, AnIdleHandleLetsGoOfAFileDeletedElsewhere) {
  SharedOSFileManager Manager;
  Manager.Initialize();
  auto MakeIdle = [&](const std::string& Name) {
    auto Stream = Manager.CreateFile(PathName(Name), TORVFileOptions{foLockable});
    TORVBytes Data{1, 2, 3};
    Stream->Write(Data, 0, 3);
    Stream->KeepHandleWhenIdle();
    TORVFile* File = Stream->GetFileObject();
    Stream->Close();
    EXPECT_TRUE(File->GetIdle()) << Name;
  };
  MakeIdle("gone.dat");
  MakeIdle("kept.dat");
  EXPECT_EQ(Manager.GetNumFiles(), 2);
  std::filesystem::remove(Folder() / "gone.dat");
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  MakeIdle("other.dat");
  EXPECT_EQ(Manager.GetNumFiles(), 2);
  EXPECT_FALSE(Manager.FileExists(PathName("gone.dat"), TORVFileOptions()));
  EXPECT_EQ(Manager.OpenFile(PathName("kept.dat"), TORVFileOptions{foLockable})->GetSize(), 3);
  EXPECT_EQ(Manager.CreateFile(PathName("gone.dat"), TORVFileOptions{foLockable})->GetSize(), 0);
}

// A file closed while it still holds a byte-range lock closes its handle,
// which lets the lock go for every other opener, instead of going idle;
// one whose locks were all given back, or that never took one, goes idle
// and keeps the range free.
TEST_F(OSFiles, AFileClosedHoldingALockLetsItGoInsteadOfGoingIdle) {
  struct TCase {
    const char* Name;
    bool Lock;
    bool UnlockBeforeClose;
    bool Idle;
  };
  for (const TCase Case : {TCase{"held.dat", true, false, false}, TCase{"given.dat", true, true, true},
                           TCase{"never.dat", false, false, true}}) {
    SCOPED_TRACE(Case.Name);
    SharedOSFileManager Manager;
    Manager.Initialize();
    WriteText(Case.Name, "abc");
    auto Stream = Manager.OpenFile(PathName(Case.Name), TORVFileOptions{foLockable});
    Stream->KeepHandleWhenIdle();
    if (Case.Lock) {
      ASSERT_TRUE(Stream->LockRegion(100, 10));
    }
    if (Case.UnlockBeforeClose) {
      ASSERT_TRUE(Stream->UnlockRegion(100, 10));
    }
    TORVFile* File = Stream->GetFileObject();
    Stream->Close();
    EXPECT_EQ(Manager.GetNumFiles(), Case.Idle ? 1 : 0);
    if (Case.Idle) {
      EXPECT_TRUE(File->GetIdle());
    }
    // Another registry opens the file through a handle of its own, whose
    // locks meet this one's on the disk.
    SharedOSFileManager Other;
    Other.Initialize();
    auto Elsewhere = Other.OpenFile(PathName(Case.Name), TORVFileOptions{foLockable});
    EXPECT_TRUE(Elsewhere->LockRegion(100, 10));
  }
}

// An idle file whose name was deleted elsewhere fails its open, leaves the
// registry and the idle queue,
// and the next open of a file made again under the name finds it afresh;
// a failed open of a file in use leaves that file registered and working.
TEST_F(OSFiles, AFailedOpenOfAnIdleFileLeavesTheRegistry) {
  TRegistry Manager;
  Manager.Initialize();
  const TORVString Name = PathName("t.dat");
  WriteText("t.dat", "abc");
  {
    auto Stream = Manager.OpenFile(Name, TORVFileOptions{foLockable});
    Stream->KeepHandleWhenIdle();
    TORVFile* File = Stream->GetFileObject();
    Stream->Close();
    ASSERT_TRUE(File->GetIdle());
  }
  std::filesystem::remove(Folder() / "t.dat");
  EXPECT_NE(ErrorOf([&] { Manager.OpenFile(Name, TORVFileOptions{foLockable}); }), "no error");
  EXPECT_TRUE(Manager.Registered().empty());
  Manager.CheckInvariants();
  WriteText("t.dat", "abcd");
  auto Stream = Manager.OpenFile(Name, TORVFileOptions{foLockable});
  EXPECT_EQ(Stream->GetSize(), 4);
  // An exclusive open of the file in use is refused and changes nothing.
  EXPECT_NE(ErrorOf([&] { Manager.OpenFile(Name, TORVFileOptions{foLockable, foExclusive}); }), "no error");
  EXPECT_EQ(Manager.Registered(), std::set<TORVString>{Name});
  EXPECT_EQ(Stream->GetFileObject()->GetUseCount(), 1);
  Stream->Close();
  EXPECT_TRUE(Manager.Registered().empty()) << "closed without asking to stay idle";
  Manager.CheckInvariants();
}

// The registry keeps at most its cap of idle files, freeing the one that
// went idle longest ago; a file opened again, renamed or still in use is
// not idle. Seeded random opens, closes and renames against a model of
// that queue, over more names than the cap.
TEST_F(OSFiles, TheIdleFilesRegisteredAreTheMostRecentlyClosedUpToTheCap) {
  TRegistry Manager;
  Manager.Initialize();
  const uint32_t Seed = test::TestSeed(9317);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Files = static_cast<int32_t>(TRegistry::Cap) + 40;
  // File I lives under one of two names; a rename takes it to the other.
  std::vector<bool> Moved(Files, false);
  auto NameOf = [&](int32_t I) {
    return PathName("f" + std::to_string(I) + (Moved[static_cast<size_t>(I)] ? ".b" : ".a"));
  };
  for (int32_t I = 0; I < Files; ++I) WriteText("f" + std::to_string(I) + ".a", "x");
  auto Pick = [&](size_t Count) { return static_cast<size_t>(Random() % Count); };
  // The streams open, by file, and how many each file has.
  std::vector<std::pair<int32_t, std::unique_ptr<TORVFileStream>>> Open;
  std::vector<int32_t> Users(Files, 0);
  std::list<int32_t> Idle;  // the model's queue, oldest first
  std::set<int32_t> ClosedKept;  // registered, closed and not idle: renamed
  // Every file is opened and closed once first, so that the run starts
  // at the cap.
  for (int32_t I = 0; I < Files; ++I) {
    auto Stream = Manager.OpenFile(NameOf(I), TORVFileOptions{foLockable});
    Stream->KeepHandleWhenIdle();
    Stream.reset();
    Idle.push_back(I);
    if (Idle.size() > TRegistry::Cap) Idle.pop_front();
  }
  int32_t Evictions = 0;
  for (int32_t Step = 0; Step < 1500; ++Step) {
    const size_t Choice = Pick(40);
    int32_t I = static_cast<int32_t>(Pick(Files));
    std::string Done;
    if (Choice < 19) {
      Open.emplace_back(I, Manager.OpenFile(NameOf(I), TORVFileOptions{foLockable}));
      Open.back().second->KeepHandleWhenIdle();
      ++Users[static_cast<size_t>(I)];
      Idle.remove(I);
      ClosedKept.erase(I);
      Done = "open";
    } else if (Choice < 39 && !Open.empty()) {
      const size_t At = Pick(Open.size());
      I = Open[At].first;
      Open.erase(Open.begin() + static_cast<std::ptrdiff_t>(At));
      if (--Users[static_cast<size_t>(I)] == 0) {
        Idle.push_back(I);
        if (Idle.size() > TRegistry::Cap) {
          Idle.pop_front();
          ++Evictions;
        }
      }
      Done = "close";
    } else if (Users[static_cast<size_t>(I)] == 0) {
      const TORVString From = NameOf(I);
      Moved[static_cast<size_t>(I)] = !Moved[static_cast<size_t>(I)];
      Manager.RenameFile(From, NameOf(I));
      // A registered file stays registered under its new name.
      if (std::find(Idle.begin(), Idle.end(), I) != Idle.end()) {
        Idle.remove(I);
        ClosedKept.insert(I);
      }
      Done = "rename";
    }
    std::set<TORVString> Expected;
    for (int32_t J = 0; J < Files; ++J)
      if (Users[static_cast<size_t>(J)] > 0) Expected.insert(NameOf(J));
    for (int32_t J : Idle) Expected.insert(NameOf(J));
    for (int32_t J : ClosedKept) Expected.insert(NameOf(J));
    ASSERT_EQ(Manager.Registered(), Expected) << "step " << Step << ": " << Done << " of file " << I;
    if (Step % 97 == 0) Manager.CheckInvariants();
  }
  // The run went past the cap again and again.
  EXPECT_GT(Evictions, 50);
  Manager.CheckInvariants();
  Open.clear();
  Manager.CheckInvariants();
}

TEST_F(OSFiles, DiskLocksConflictBetweenSessionsOfOneProcess) {
  WriteText("l.dat", "");
  SharedOSFileManager First;
  SharedOSFileManager Second;
  First.Initialize();
  Second.Initialize();
  auto A = First.OpenFile(PathName("l.dat"), TORVFileOptions());
  auto B = First.OpenFile(PathName("l.dat"), TORVFileOptions());  // the same handle
  auto C = Second.OpenFile(PathName("l.dat"), TORVFileOptions());  // another handle
  const int64_t Row = 128000000000LL + 17;
  EXPECT_TRUE(A->LockRegion(Row, 1));
  EXPECT_FALSE(B->LockRegion(Row, 1));
  EXPECT_FALSE(C->LockRegion(Row, 1));
  EXPECT_TRUE(C->LockRegion(Row + 1, 1));
  EXPECT_FALSE(A->UnlockRegion(Row + 1, 1));
  EXPECT_TRUE(B->UnlockRegion(Row, 1));
  EXPECT_TRUE(C->LockRegion(Row, 1));
}

// Sessions that may only read a file (opened read-only, or a file with the
// read-only attribute) still lock its ranges against each other.
TEST_F(OSFiles, ReadOnlyHandlesLockAgainstEachOtherInOneProcess) {
  const bool AttributeCases[] = {false, true};
  for (bool Attribute : AttributeCases) {
    SCOPED_TRACE(Attribute ? "read-only attribute" : "opened read-only");
    const std::string Name = Attribute ? "attr.dat" : "opt.dat";
    WriteText(Name, "abc");
    if (Attribute) std::filesystem::permissions(Folder() / Name, std::filesystem::perms::owner_read);
    const TORVFileOptions Options = Attribute ? TORVFileOptions() : TORVFileOptions{foReadOnly};
    SharedOSFileManager First;
    SharedOSFileManager Second;
    First.Initialize();
    Second.Initialize();
    auto A = First.OpenFile(PathName(Name), Options);
    auto B = Second.OpenFile(PathName(Name), Options);
    ASSERT_TRUE(A->GetOptions().Contains(foReadOnly));
    ASSERT_TRUE(B->GetOptions().Contains(foReadOnly));
    const int64_t Row = 128000000000LL + 17;
    EXPECT_TRUE(A->LockRegion(Row, 10));
    EXPECT_FALSE(B->LockRegion(Row + 5, 10));
    EXPECT_FALSE(A->LockRegion(Row + 9, 1));
    EXPECT_TRUE(B->LockRegion(Row + 10, 10));
    EXPECT_TRUE(A->UnlockRegion(Row, 10));
    EXPECT_TRUE(B->LockRegion(Row + 5, 5));
  }
}

TEST_F(OSFiles, PositionedStreamReadsAndWrites) {
  SharedOSFileManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(PathName("p.dat"), TORVFileOptions());
  TORVBytes Data{1, 2, 3, 4, 5};
  EXPECT_EQ(Stream->Write(Data, 1, 4), 4);
  EXPECT_EQ(Stream->GetPosition(), 4);
  EXPECT_EQ(Stream->Seek(-2, orCurrent), 2);
  EXPECT_EQ(Stream->Seek(-1, orEnd), 3);
  TORVBytes Back(4);
  EXPECT_EQ(Stream->Read(Back, 0, 4), 1);
  EXPECT_EQ(Back[0], 5);
  Stream->SetSize(2);
  EXPECT_EQ(Stream->GetPosition(), 2);
  EXPECT_EQ(Stream->GetSize(), 2);
  EXPECT_EQ(Stream->Read(Back, 2, 3), -1);  // past the end of the caller's buffer
}

// A temporary file is read through a view of it once on disk, and from
// the chunks it holds in memory while small: every read and comparison,
// across the view's growth, after the file shrinks and grows again and
// after it is emptied by a new create, gives what a model of its bytes
// holds. Writes far apart leave holes that read as zeros; in the held case
// they stay below the bound, and the file is still held at the end.
TEST_F(OSFiles, TemporaryFileReadsFollowItsWritesAndSizeChanges) {
  struct TCase {
    const char* Name;
    int64_t FarWrites;
  };
  const int64_t Limit = TORVOSFile::HeldBytesLimit;
  for (const TCase& Case : {TCase{"on disk", int64_t{3} << 20}, TCase{"held", Limit - 5000}}) {
    SCOPED_TRACE(Case.Name);
    SharedOSFileManager Manager;
    Manager.Initialize();
    TORVFileOptions Options;
    Options.Include(foTemporary);
    const uint32_t Seed = 7211;
    std::mt19937 Random(Seed);
    std::vector<uint8_t> Model;
    const bool Held = Case.FarWrites < Limit;
    auto Stream = Manager.CreateFile(PathName("t.tmp"), Options);
    auto Check = [&](int64_t Offset, int32_t Count, int Step) {
      TORVBytes Back(static_cast<size_t>(Count));
      Stream->Seek(Offset, orBeginning);
      const int64_t Size = static_cast<int64_t>(Model.size());
      const int32_t Expected = static_cast<int32_t>(std::clamp<int64_t>(Size - Offset, 0, Count));
      ASSERT_EQ(Stream->Read(Back, 0, Count), Expected) << "seed " << Seed << " step " << Step;
      for (int32_t I = 0; I < Expected; ++I)
        ASSERT_EQ(Back[static_cast<size_t>(I)], Model[static_cast<size_t>(Offset + I)])
            << "seed " << Seed << " step " << Step << " byte " << Offset + I;
      if (Held && Expected > 0) {
        EXPECT_TRUE(Stream->HoldsBytes(Offset, Expected, Model.data() + Offset)) << "seed " << Seed << " step " << Step;
        TORVBytes Other(Model.begin() + Offset, Model.begin() + Offset + Expected);
        Other[static_cast<size_t>(Expected) / 2] ^= 1;
        EXPECT_FALSE(Stream->HoldsBytes(Offset, Expected, Other.data())) << "seed " << Seed << " step " << Step;
      }
    };
    for (int Step = 0; Step < 400; ++Step) {
      const uint32_t Kind = Random() % 10;
      const int64_t Size = static_cast<int64_t>(Model.size());
      if (Kind < 4) {
        // Writes mostly near the end, now and then far past the view's
        // megabyte steps (or, held, anywhere below the bound).
        const int64_t Offset =
            Kind == 0 ? static_cast<int64_t>(Random() % static_cast<uint64_t>(Case.FarWrites)) : Size - (Random() % 64);
        int32_t Count = 1 + static_cast<int32_t>(Random() % 5000);
        const int64_t At = std::max<int64_t>(Offset, 0);
        if (Held) Count = static_cast<int32_t>(std::clamp<int64_t>(Limit - At, 0, Count));
        TORVBytes Data(static_cast<size_t>(Count));
        for (uint8_t& Byte : Data) Byte = static_cast<uint8_t>(Random());
        Stream->Seek(At, orBeginning);
        ASSERT_EQ(Stream->Write(Data, 0, Count), Count);
        if (At + Count > Size) Model.resize(static_cast<size_t>(At + Count), 0);
        std::copy(Data.begin(), Data.end(), Model.begin() + At);
      } else if (Kind < 8) {
        const int64_t Offset = Size == 0 ? 0 : static_cast<int64_t>(Random() % static_cast<uint64_t>(Size + 100));
        Check(Offset, 1 + static_cast<int32_t>(Random() % 3000), Step);
      } else if (Kind == 8) {
        int64_t NewSize = static_cast<int64_t>(Random() % static_cast<uint64_t>(Size + 4096));
        if (Held) NewSize = std::min(NewSize, Limit);
        Stream->SetSize(NewSize);
        Model.resize(static_cast<size_t>(NewSize), 0);
      } else if (Random() % 8 == 0) {
        Stream.reset();
        Stream = Manager.CreateFile(PathName("t.tmp"), Options);
        Model.clear();
      }
    }
    if (!Model.empty()) Check(0, static_cast<int32_t>(std::min<size_t>(Model.size(), 1 << 20)), -1);
    if (Held) {
      EXPECT_TRUE(static_cast<TORVOSFile*>(Stream->GetFileObject())->HeldInMemory());
      EXPECT_FALSE(std::filesystem::exists(Folder() / "t.tmp"));
    }
  }
}

// A held file's chunks that a write fills whole (a table's buffers) and
// those it fills in part read back as written, their unwritten bytes and
// the chunks no write reached as zeros, also after the file is cut inside
// a whole chunk and grows again over it.
TEST_F(OSFiles, HeldChunksFilledWholeOrInPartReadBackWithZeros) {
  SharedOSFileManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(PathName("c.tmp"), TORVFileOptions{foTemporary});
  const int32_t Chunk = 4096;  // the size of a held chunk
  std::vector<uint8_t> Model;
  auto Write = [&](int64_t At, int32_t Count, uint8_t Seed) {
    TORVBytes Data(static_cast<size_t>(Count));
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(Seed + I * 13 + 1);
    Stream->Seek(At, orBeginning);
    ASSERT_EQ(Stream->Write(Data, 0, Count), Count);
    if (static_cast<size_t>(At + Count) > Model.size()) Model.resize(static_cast<size_t>(At + Count), 0);
    std::copy(Data.begin(), Data.end(), Model.begin() + At);
  };
  auto Check = [&](const char* When) {
    TORVBytes Back(Model.size());
    Stream->Seek(0, orBeginning);
    ASSERT_EQ(Stream->Read(Back, 0, static_cast<int32_t>(Back.size())), static_cast<int32_t>(Model.size())) << When;
    EXPECT_TRUE(std::equal(Back.begin(), Back.end(), Model.begin())) << When;
    EXPECT_TRUE(Stream->HoldsBytes(0, static_cast<int32_t>(Model.size()), Model.data())) << When;
  };
  Write(Chunk, Chunk, 7);              // a whole chunk after an unwritten one
  Write(3 * Chunk + 10, 100, 9);       // part of a chunk after another hole
  Write(4 * Chunk, 2 * Chunk, 11);     // two whole chunks in one write
  Check("written");
  Stream->SetSize(Chunk + 50);
  Model.resize(static_cast<size_t>(Chunk + 50));
  Stream->SetSize(3 * Chunk);
  Model.resize(static_cast<size_t>(3 * Chunk), 0);
  Check("cut and grown");
  EXPECT_TRUE(static_cast<TORVOSFile*>(Stream->GetFileObject())->HeldInMemory());
}

// Within one held chunk: the gap a write leaves past what the chunk
// holds, and what a cut took off, read and compare as zeros however the
// chunk's memory was left (a cut keeps the bytes below it, a later write
// past the cut zeroes only up to its start).
TEST_F(OSFiles, HeldChunkGapsAndCutBytesReadAsZeros) {
  using TStep = THeldStep;
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    int64_t Gap;  // a byte that must read as zero
  };
  const std::vector<TCase> Cases = {
      {"a header, then a write further on", {{0, 100}, {300, 100}}, 200},
      {"a cut, then growing by size", {{0, 1000}, {200, 0}, {1000, 0}}, 600},
      {"a cut, then a write past it", {{0, 1000}, {200, 0}, {500, 10}}, 300},
      {"a cut, then a write across it", {{0, 1000}, {200, 0}, {100, 200}, {1000, 0}}, 700},
      {"a write into the second chunk first", {{4096 + 50, 20}, {10, 10}}, 4096 + 10},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SharedOSFileManager Manager;
    Manager.Initialize();
    auto Stream = Manager.CreateFile(PathName("g.tmp"), TORVFileOptions{foTemporary});
    std::vector<uint8_t> Model;
    ASSERT_NO_FATAL_FAILURE(ApplyHeldSteps(*Stream, Case.Steps, Model));
    ASSERT_EQ(Model[static_cast<size_t>(Case.Gap)], 0);
    const int32_t Size = static_cast<int32_t>(Model.size());
    TORVBytes Back(Model.size());
    Stream->Seek(0, orBeginning);
    ASSERT_EQ(Stream->Read(Back, 0, Size), Size);
    EXPECT_EQ(Back, Model);
    EXPECT_TRUE(Stream->HoldsBytes(0, Size, Model.data()));
    TORVBytes Other(Model);
    Other[static_cast<size_t>(Case.Gap)] = 1;
    EXPECT_FALSE(Stream->HoldsBytes(0, Size, Other.data())) << "the gap compares as zeros";
    EXPECT_TRUE(static_cast<TORVOSFile*>(Stream->GetFileObject())->HeldInMemory());
  }
}

// Chunks a freed held file gave up, filled whole with non-zero bytes, are
// what the next held files of the thread are made from: none of those bytes
// shows through a gap, a cut or a hole of a later file, whether it is read,
// compared or put on disk when the file outgrows memory.
TEST_F(OSFiles, HeldChunksOfAFreedFileShowNothingInTheNext) {
  using TStep = THeldStep;
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    bool Spill;  // then grown past the bound, onto disk
  };
  const int64_t Limit = TORVOSFile::HeldBytesLimit;
  const std::vector<TCase> Cases = {
      {"a header only", {{0, 60}}, false},
      {"a header, then a buffer further on", {{0, 100}, {3 * 4096 + 20, 300}}, false},
      {"a cut, then grown by size", {{0, 5000}, {100, 0}, {9000, 0}}, false},
      {"a cut, then a write past it", {{0, 3000}, {40, 0}, {2000, 10}}, false},
      {"many chunks with gaps", {{10, 10}, {20 * 4096 + 7, 4000}, {40 * 4096, 1}}, false},
      {"a gap, then spilled to disk", {{0, 100}, {5000, 100}}, true},
  };
  SharedOSFileManager Manager;
  Manager.Initialize();
  const TORVFileOptions Options{foTemporary};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      // Fills every chunk a held file may have, then frees them all.
      auto Before = Manager.CreateFile(PathName("before.tmp"), Options);
      const TORVBytes Full(static_cast<size_t>(Limit), 0xA5);
      ASSERT_EQ(Before->Write(Full, 0, static_cast<int32_t>(Limit)), static_cast<int32_t>(Limit));
      ASSERT_TRUE(static_cast<TORVOSFile*>(Before->GetFileObject())->HeldInMemory());
    }
    auto Stream = Manager.CreateFile(PathName("next.tmp"), Options);
    std::vector<uint8_t> Model;
    ASSERT_NO_FATAL_FAILURE(ApplyHeldSteps(*Stream, Case.Steps, Model));
    auto* File = static_cast<TORVOSFile*>(Stream->GetFileObject());
    ASSERT_TRUE(File->HeldInMemory());
    const int32_t Size = static_cast<int32_t>(Model.size());
    EXPECT_TRUE(Stream->HoldsBytes(0, Size, Model.data()));
    if (Case.Spill) {
      const TORVBytes Tail(16, 3);
      Stream->Seek(Limit, orBeginning);
      ASSERT_EQ(Stream->Write(Tail, 0, 16), 16);
      Model.resize(static_cast<size_t>(Limit), 0);
      Model.insert(Model.end(), Tail.begin(), Tail.end());
      ASSERT_FALSE(File->HeldInMemory());
    }
    TORVBytes Back(Model.size());
    Stream->Seek(0, orBeginning);
    ASSERT_EQ(Stream->Read(Back, 0, static_cast<int32_t>(Back.size())), static_cast<int32_t>(Model.size()));
    for (size_t I = 0; I < Model.size(); ++I) ASSERT_EQ(Back[I], Model[I]) << "byte " << I;
  }
}

// A temporary file lives in memory while it is small: nothing on disk, yet
// its name answers as an existing file of its size, its bytes compare, and
// its byte ranges lock within the process. A write past the bound puts all
// of it on disk under its name; the last close removes it either way. A
// folder that cannot take it fails that write with the name, and the bytes
// stay readable.
TEST_F(OSFiles, SmallTemporaryFileStaysInMemoryUntilItGrows) {
  SharedOSFileManager Manager;
  Manager.Initialize();
  const TORVFileOptions Options{foTemporary, foLockable};
  const TORVString Name = PathName("held.tmp");
  const int32_t Limit = static_cast<int32_t>(TORVOSFile::HeldBytesLimit);
  TORVBytes Head(100);
  for (size_t I = 0; I < Head.size(); ++I) Head[I] = static_cast<uint8_t>(I * 7 + 1);
  {
    auto Stream = Manager.CreateFile(Name, Options);
    ASSERT_EQ(Stream->Write(Head, 0, 100), 100);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "held.tmp"));
    EXPECT_TRUE(Manager.FileExists(Name, Options));
    EXPECT_EQ(Manager.FileSize(Name, Options), 100);
    EXPECT_TRUE(Stream->HoldsBytes(0, 100, Head.data()));
    EXPECT_FALSE(Stream->HoldsBytes(1, 100, Head.data())) << "past the end";
    TORVFile& File = *Stream->GetFileObject();
    EXPECT_TRUE(File.Lock(10, 5));
    EXPECT_FALSE(File.Lock(12, 1)) << "a held range is held";
    // The whole file up to the bound stays in memory; a byte past it goes
    // to disk with everything before it.
    Stream->SetPosition(Limit - 1);
    ASSERT_EQ(Stream->Write(Head, 0, 1), 1);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "held.tmp"));
    Stream->SetPosition(Limit);
    ASSERT_EQ(Stream->Write(Head, 1, 1), 1);
    ASSERT_TRUE(std::filesystem::exists(Folder() / "held.tmp"));
    const std::string OnDisk = ReadText("held.tmp");
    ASSERT_EQ(OnDisk.size(), static_cast<size_t>(Limit) + 1);
    EXPECT_TRUE(std::equal(Head.begin(), Head.end(), OnDisk.begin(),
                           [](uint8_t A, char B) { return A == static_cast<uint8_t>(B); }));
    EXPECT_EQ(static_cast<uint8_t>(OnDisk[static_cast<size_t>(Limit) - 1]), Head[0]);
    EXPECT_EQ(static_cast<uint8_t>(OnDisk[200]), 0) << "a gap reads as zeros";
    EXPECT_FALSE(File.Lock(12, 1)) << "locks taken while held stay held";
    EXPECT_TRUE(File.Unlock(10, 5));
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() / "held.tmp"));
  EXPECT_FALSE(Manager.FileExists(Name, Options));
  {
    auto Stream = Manager.CreateFile(Name, Options);
    ASSERT_EQ(Stream->Write(Head, 0, 100), 100);
  }
  EXPECT_FALSE(Manager.FileExists(Name, Options)) << "a held file closed for good is gone";

  const TORVString Lost = PathName("missing/held.tmp");
  auto Stream = Manager.CreateFile(Lost, Options);
  ASSERT_EQ(Stream->Write(Head, 0, 100), 100);
  Stream->SetPosition(Limit);
  const std::string Failure = ErrorOf([&] { Stream->Write(Head, 0, 1); });
  EXPECT_NE(Failure.find("missing"), std::string::npos) << Failure;
  TORVBytes Back(100);
  Stream->SetPosition(0);
  ASSERT_EQ(Stream->Read(Back, 0, 100), 100);
  EXPECT_EQ(Back, Head);
}

// ------------------------------------------------------------ buffered files

// A buffered file whose flush clock the test sets.
class ClockedFile : public TORVBufferedOSFile {
 public:
  using TORVBufferedOSFile::TORVBufferedOSFile;
  int64_t Now = 0;

 protected:
  int64_t CurrentFlushTime() override { return Now; }
};

// A buffered file whose flush always fails.
class FailingFile : public TORVBufferedOSFile {
 public:
  using TORVBufferedOSFile::TORVBufferedOSFile;
  void Flush(bool) override { throw EORVException(601, u"flush failed"); }
};

class TestBufferedManager : public TORVBufferedOSFileManager {
 public:
  bool GetExclusiveFileAccess() override { return false; }
  std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName, const TORVFileOptions& AOptions) override {
    if (FileName.find(u"bad") != TORVString::npos) return std::make_unique<FailingFile>(this, FileName, AOptions);
    return std::make_unique<ClockedFile>(this, FileName, AOptions);
  }
};

TEST_F(OSFiles, BufferedFileClosedWithoutFlushHasItsBytesOnDisk) {
  TestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(PathName("b.dat"), TORVFileOptions());
  std::string Text(10000, 'x');
  for (size_t I = 0; I < Text.size(); ++I) Text[I] = static_cast<char>('a' + I % 26);
  TORVBytes Data(Text.begin(), Text.end());
  EXPECT_EQ(Stream->Write(Data, 0, 10000), 10000);
  EXPECT_EQ(Stream->GetSize(), 10000);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "b.dat"), 0u);  // still cached
  Stream->Close();
  EXPECT_EQ(ReadText("b.dat"), Text);
}

TEST_F(OSFiles, BufferedSpanReadIsOneDiskRead) {
  WriteText("s.dat", std::string(2 << 20, 's'));
  TestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.OpenFile(PathName("s.dat"), TORVFileOptions());
  TORVBytes Buffer(1 << 20);
  EXPECT_EQ(Stream->Read(Buffer, 0, 1 << 20), 1 << 20);
  EXPECT_EQ(Stream->Read(Buffer, 0, 1 << 20), 1 << 20);
  TORVIOStatistics Statistics;
  Stream->GetFileObject()->GetIOStatistics(Statistics);
  EXPECT_EQ(Statistics.Reads, 2);
  EXPECT_EQ(Statistics.BytesRead, 2 << 20);
  EXPECT_EQ(Statistics.BufferSize, 4096);
  EXPECT_EQ(Statistics.AllocatedBuffers, 2 << 20);
}

TEST_F(OSFiles, BufferedSizeChangesGoThroughTheCache) {
  TestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(PathName("z.dat"), TORVFileOptions());
  TORVBytes Data(9000, 7);
  Stream->Write(Data, 0, 9000);
  Stream->SetSize(5000);
  EXPECT_EQ(Stream->GetSize(), 5000);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "z.dat"), 5000u);
  Stream->SetSize(6000);
  TORVBytes Back(1000, 0xEE);
  Stream->SetPosition(5000);
  EXPECT_EQ(Stream->Read(Back, 0, 1000), 1000);
  EXPECT_EQ(Back, TORVBytes(1000, 0));
}

TEST_F(OSFiles, BufferedFlushWaitsForTheFlushAgeRoundedToSeconds) {
  TestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(PathName("f.dat"), TORVFileOptions());
  auto* File = static_cast<ClockedFile*>(Stream->GetFileObject());
  const int64_t Start = 63800000000000LL;
  File->SetFileFlushed(Start);
  TORVBytes Data(100, 1);
  Stream->Write(Data, 0, 100);

  File->Now = Start + 119400;
  Manager.FlushFiles(true);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "f.dat"), 0u);
  EXPECT_EQ(File->GetFileFlushed(), Start);

  File->Now = Start + 119600;
  Manager.FlushFiles(true);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "f.dat"), 100u);
  EXPECT_EQ(File->GetFileFlushed(), Start + 119600);

  Stream->Write(Data, 0, 100);
  File->Now = Start + 119700;
  Stream->Flush();  // a caller's flush ignores the age
  TORVIOStatistics Statistics;
  File->GetIOStatistics(Statistics);
  EXPECT_EQ(Statistics.Flushes, 2);
}

TEST_F(OSFiles, FlushTimerReportsAFailingFileAndFlushesTheOthers) {
  TestBufferedManager Manager;
  Manager.Initialize();
  std::vector<TORVString> Reported;
  Manager.SetOnFlushError([&](const TORVString& Text) { Reported.push_back(Text); });
  auto Bad = Manager.CreateFile(PathName("bad.dat"), TORVFileOptions());
  auto Good = Manager.CreateFile(PathName("good.dat"), TORVFileOptions());
  TORVBytes Data(10, 3);
  Good->Write(Data, 0, 10);
  static_cast<ClockedFile*>(Good->GetFileObject())->Now = 120000;  // its flush age has passed
  Manager.FlushTimerTimer();
  Manager.FlushTimerTimer();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_NE(Reported[0].find(u"flush failed"), TORVString::npos);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "good.dat"), 10u);
  Bad->Close();
}

// What a table file's change check learns without reading: the first
// bytes as another handle (another process's, for the system) wrote them,
// never a match where they differ, the file is too short or was cut.
TEST_F(OSFiles, FirstBytesCompareWithWhatAnyHandleWrote) {
  SharedOSFileManager Mine;
  SharedOSFileManager Theirs;
  Mine.Initialize();
  Theirs.Initialize();
  auto Writer = Theirs.CreateFile(PathName("h.dat"), TORVFileOptions{foLockable});
  auto Reader = Mine.OpenFile(PathName("h.dat"), TORVFileOptions{foLockable});
  const TORVBytes First = {1, 2, 3, 4, 5, 6, 7, 8};
  const TORVBytes Second = {1, 2, 3, 9, 5, 6, 7, 8};
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, First.data())) << "an empty file holds nothing";
  ASSERT_EQ(Writer->Write(First, 0, 8), 8);
  // A handle opened for a short statement is never mapped: it answers no
  // match, so its caller reads, until it has been asked a few times.
  int32_t Asks = 1;
  while (!Reader->HoldsBytes(0, 8, First.data()) && Asks < 64) ++Asks;
  EXPECT_GT(Asks, 2);
  EXPECT_LT(Asks, 64);
  EXPECT_TRUE(Reader->HoldsBytes(0, 8, First.data()));
  EXPECT_TRUE(Reader->HoldsBytes(2, 4, First.data() + 2));
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, Second.data()));
  Writer->SetPosition(0);
  ASSERT_EQ(Writer->Write(Second, 0, 8), 8);
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, First.data()));
  EXPECT_TRUE(Reader->HoldsBytes(0, 8, Second.data()));
  // Bytes past the file's end read as no match, whoever cut it.
  Writer->SetSize(4);
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, Second.data()));
  EXPECT_TRUE(Reader->HoldsBytes(0, 4, Second.data()));
  Reader->SetSize(0);
  EXPECT_FALSE(Reader->HoldsBytes(0, 4, Second.data()));
  Writer->SetPosition(0);
  ASSERT_EQ(Writer->Write(First, 0, 8), 8);
  EXPECT_TRUE(Reader->HoldsBytes(0, 8, First.data()));
  // Cut to nothing by the other handle under the view: no match, no fault.
  Writer->SetSize(0);
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, First.data()));
  EXPECT_FALSE(Reader->HoldsBytes(0, 8, First.data()));
  Writer->SetPosition(0);
  ASSERT_EQ(Writer->Write(First, 0, 8), 8);
  EXPECT_TRUE(Reader->HoldsBytes(0, 8, First.data()));
  // Beyond the first page the caller reads.
  EXPECT_FALSE(Reader->HoldsBytes(4096, 8, First.data()));

  // A buffered file's writes may wait in its cache: it never answers so.
  TestBufferedManager Buffered;
  Buffered.Initialize();
  auto Cached = Buffered.OpenFile(PathName("h.dat"), TORVFileOptions{foLockable});
  EXPECT_FALSE(Cached->HoldsBytes(0, 8, First.data()));
}

TEST_F(OSFiles, BufferedReadOnlyFileRefusesWrites) {
  WriteText("ro.dat", "abc");
  TestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.OpenFile(PathName("ro.dat"), TORVFileOptions{foReadOnly});
  TORVBytes Data{9};
  EXPECT_EQ(Stream->Write(Data, 0, 1), -1);
  Stream->Close();
  EXPECT_EQ(ReadText("ro.dat"), "abc");
}

}  // namespace
}  // namespace orv
