/*
 * Exercises the decipher cache through two calls: Remember stores the plain image of some cipher
 * bytes, and Decipher either writes that image over the caller's buffer and returns true, or
 * returns false. The first test stores one entry and varies one part of the request at a time. The
 * second takes a single cache through replacement, eviction and clearing, so its steps depend on
 * their order.
 */
#include "storage/orvdeciphercache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvdigest.h"
#include "storage/orvmemfilemgr.h"

namespace orv {
namespace {

// Digests are not copied: each test keeps the ones it names.
struct TPasswords {
  TORVDigest Secret;
  TORVDigest Other;
  TPasswords() {
    // The two passwords differ only in their last character, so the miss expected for the other
    // one cannot come from a difference in length.
    Secret.SetAsString(u"Secret");
    Other.SetAsString(u"Secreu");
  }
};

// A part is given back only for the very bytes, length, password, file,
// part and file manager it was deciphered for; anything else leaves the
// caller's bytes alone for a fresh decipher.
TEST(DecipherCache, GivesAPartBackOnlyForTheSameBytesUnderTheSameKey) {
  TORVMemoryFileManager Files;
  TORVMemoryFileManager OtherFiles;
  const TORVBytes Cipher = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const TORVBytes Plain = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  TORVBytes LastByteChanged = Cipher;
  // Turns the final 16 into 17 while the first fifteen bytes still match, so a comparison that
  // stopped early would give a false hit.
  LastByteChanged.back() ^= 1;
  // Eight bytes here and twenty-four in Longer both agree with the sixteen stored ones over the
  // shared length; only checking the size tells them apart.
  const TORVBytes Prefix(Cipher.begin(), Cipher.end() - 8);
  TORVBytes Longer = Cipher;
  Longer.insert(Longer.end(), 8, 0);

  struct TCase {
    std::string Name;
    const TORVFileManager* Files;
    TORVString FileName;
    TORVDecipherCache::TORVDecipherPart Part;
    const TORVDigest* Password;
    TORVBytes Bytes;
    bool Found;
  };
  const TPasswords Passwords;
  const std::vector<TCase> Cases = {
      {"the same", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, Cipher, true},
      {"last byte changed", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, LastByteChanged,
       false},
      {"shorter", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, Prefix, false},
      {"longer", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, Longer, false},
      {"other password", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Other, Cipher, false},
      {"other file", &Files, u"/d/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, Cipher, false},
      {"other part", &Files, u"/c/Config.Cfg", TORVDecipherCache::dpHeader, &Passwords.Secret, Cipher, false},
      {"other file manager", &OtherFiles, u"/c/Config.Cfg", TORVDecipherCache::dpObject, &Passwords.Secret, Cipher,
       false},
  };
  TORVDecipherCache Cache;
  Cache.Remember(&Files, u"/c/Config.Cfg", TORVDecipherCache::dpObject, Passwords.Secret, Cipher, Plain.data());
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Decipher works in place, so each case runs on a copy and Case.Bytes stays intact for the
    // comparison after a miss.
    TORVBytes Bytes = Case.Bytes;
    EXPECT_EQ(Cache.Decipher(Case.Files, Case.FileName, Case.Part, *Case.Password, Bytes.data(),
                             static_cast<int32_t>(Bytes.size())),
              Case.Found);
    EXPECT_EQ(Bytes, Case.Found ? Plain : Case.Bytes);
  }
}

TEST(DecipherCache, ALaterDecipherOfAFileReplacesItsPartAndTheOldestFileGoesFirst) {
  TORVMemoryFileManager Files;
  const TPasswords Passwords;
  const TORVDigest& Password = Passwords.Secret;
  TORVDecipherCache Cache;
  // Bytes is taken by value because a hit overwrites it. An empty result means a miss, which is
  // unambiguous as no image stored here is empty.
  const auto Lookup = [&](const TORVString& FileName, TORVBytes Bytes) {
    return Cache.Decipher(&Files, FileName, TORVDecipherCache::dpObject, Password, Bytes.data(),
                          static_cast<int32_t>(Bytes.size()))
               ? Bytes
               : TORVBytes();
  };
  // The plain bytes are a temporary that dies with this statement, so later hits need the cache to
  // hold its own copy.
  Cache.Remember(&Files, u"A", TORVDecipherCache::dpObject, Password, {1, 1, 1, 1}, TORVBytes{2, 2, 2, 2}.data());
  Cache.Remember(&Files, u"A", TORVDecipherCache::dpObject, Password, {3, 3, 3, 3}, TORVBytes{4, 4, 4, 4}.data());
  EXPECT_EQ(Lookup(u"A", {1, 1, 1, 1}), TORVBytes()) << "the image the file held before";
  EXPECT_EQ(Lookup(u"A", {3, 3, 3, 3}), (TORVBytes{4, 4, 4, 4}));

  // With A already stored, this many new names exceed the limit by one, so A alone must go and F0
  // must stay.
  for (size_t Index = 0; Index < TORVDecipherCache::MaximumEntries; ++Index)
    Cache.Remember(&Files, u"F" + Utf8ToString(std::to_string(Index)), TORVDecipherCache::dpObject, Password, {5, 5},
                   TORVBytes{6, 6}.data());
  EXPECT_EQ(Lookup(u"A", {3, 3, 3, 3}), TORVBytes()) << "the oldest file went";
  EXPECT_EQ(Lookup(u"F0", {5, 5}), (TORVBytes{6, 6}));
  EXPECT_EQ(Lookup(u"F15", {5, 5}), (TORVBytes{6, 6}));

  // F15 was found just before, so the miss that follows is due to Clear and not to eviction.
  Cache.Clear();
  EXPECT_EQ(Lookup(u"F15", {5, 5}), TORVBytes());
}

}  // namespace
}  // namespace orv
