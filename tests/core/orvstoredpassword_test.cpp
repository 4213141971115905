// The stored-password reader and its pieces: AES-256 and Whirlpool-0
// against published answers, the tolerant Base64 reader, and values made by
// a writer that applies the inverse steps.
#include "core/orvstoredpassword.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvaes.h"
#include "core/orvbase64.h"
#include "core/orvwhirlpool.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Takes two digits for each byte. The I + 1 bound leaves out an odd last digit instead of reading
// past the end.
TORVBytes FromHex(const std::string& Text) {
  TORVBytes Bytes;
  for (std::size_t I = 0; I + 1 < Text.size(); I += 2)
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Text.substr(I, 2), nullptr, 16)));
  return Bytes;
}

// The digits come out in upper case, so expected strings must be written that way too.
std::string ToHex(const uint8_t* Bytes, std::size_t Size) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string Text;
  for (std::size_t I = 0; I < Size; ++I) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

TEST(AES256, TheFips197KeyExpansionExampleEnciphersAndDecipheresBothWays) {
  const TORVBytes Key = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  const TORVBytes Plain = FromHex("00112233445566778899AABBCCDDEEFF");
  // One object made from the 32 key bytes serves both directions, so the test covers the key setup
  // for enciphering and for deciphering.
  const TORVAES256 Cipher(Key.data());
  uint8_t Block[16];
  Cipher.EncryptBlock(Plain.data(), Block);
  EXPECT_EQ("8EA2B7CA516745BFEAFC49904B496089", ToHex(Block, 16));
  // In place, as the chaining uses it.
  Cipher.DecryptBlock(Block, Block);
  EXPECT_EQ("00112233445566778899AABBCCDDEEFF", ToHex(Block, 16));
}

std::string Whirlpool0Hex(const std::string& Message) {
  // A new object takes the message in a single Update, which makes this the reference for the test
  // that feeds pieces.
  TORVWhirlpool0 Hash;
  Hash.Update(reinterpret_cast<const uint8_t*>(Message.data()), Message.size());
  TORVWhirlpool0::TDigest Digest;
  Hash.Final(Digest);
  return ToHex(Digest.data(), Digest.size());
}

TEST(Whirlpool0, GivesThePublishedDigestsOfTheFirstForm) {
  // The last message leaves no room for the length in its block, so its
  // padding takes a second one.
  EXPECT_EQ(
      "B3E1AB6EAF640A34F784593F2074416ACCD3B8E62C620175FCA0997B1BA2347339AA0D79E754C308209EA36811DFA40C1C32F1A2B9004725"
      "D987D3635165D3C8",
      Whirlpool0Hex(""));
  EXPECT_EQ(
      "54EE18B0BBD4DD38A211699F2829793156E5842DF502A2A25995C6C541F28CC050FF57D4AF772DEE7CEDCC4C34C3B8EC06446C6657F2F36C"
      "2C06464399879B86",
      Whirlpool0Hex("abc"));
  // These 43 bytes, one padding byte and the 32-byte length field make 76, more than the 64 bytes
  // of a block.
  EXPECT_EQ(
      "4F8F5CB531E3D49A61CF417CD133792CCFA501FD8DA53EE368FED20E5FE0248C3A0B64F98A6533CEE1DA614C3A8DDEC791FF05FEE6D971D5"
      "7C1348320F4EB42D",
      Whirlpool0Hex("The quick brown fox jumps over the lazy dog"));
}

TEST(Whirlpool0, PiecesOfAnySizeDigestAsTheWholeAndFinalStartsOver) {
  // The seed is printed with each failure, so that the same messages and pieces can be made again.
  const uint32_t Seed = test::TestSeed(86);
  std::mt19937 Random(Seed);
  for (int Round = 0; Round < 40; ++Round) {
    // Lengths run from 0 to 299, so an empty message, for which Update is not called at all, can
    // come up as well as one of several blocks.
    std::string Message(Random() % 300, '\0');
    for (char& C : Message) C = static_cast<char>(Random());
    TORVWhirlpool0 Hash;
    for (std::size_t Done = 0; Done < Message.size();) {
      // A piece has 0 to 69 bytes, so it can be empty or longer than a 64-byte block. An empty one
      // leaves Done as it is and the loop draws again; the minimum keeps the last one inside the
      // message.
      const std::size_t Piece = std::min<std::size_t>(Random() % 70, Message.size() - Done);
      Hash.Update(reinterpret_cast<const uint8_t*>(Message.data()) + Done, Piece);
      Done += Piece;
    }
    TORVWhirlpool0::TDigest Digest;
    Hash.Final(Digest);
    ASSERT_EQ(Whirlpool0Hex(Message), ToHex(Digest.data(), Digest.size())) << "seed " << Seed << " size "
                                                                            << Message.size();
    // The same object goes on without a reset, so anything Final left behind would change this
    // digest.
    Hash.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
    Hash.Final(Digest);
    ASSERT_EQ(Whirlpool0Hex("abc"), ToHex(Digest.data(), Digest.size())) << "seed " << Seed;
  }
}

TEST(DecodeBase64, SkipsForeignCharactersStopsAtTheFirstPadAndKeepsShortLastGroups) {
  // "TWE" lacks its pad and still gives both bytes, and the dash in "TW*F-u" is skipped like other
  // foreign characters. "+/+/" covers the last two values of the alphabet: 62, 63, 62, 63 in six
  // bits each join to FB FF BF.
  const struct {
    std::string Text;
    std::string Hex;
  } Cases[] = {
      {"", ""},
      {"TWFu", "4D616E"},
      {"TWE=", "4D61"},
      {"TWE", "4D61"},
      {"TQ==", "4D"},
      {"TQ", "4D"},
      // A lone last character makes no byte.
      {"TWFuT", "4D616E"},
      {" T\r\nW\tF u\n", "4D616E"},
      {"TW*F-u", "4D616E"},
      {"TWE=TWFu", "4D61"},
      {"=TWFu", ""},
      {"+/+/", "FBFFBF"},
  };
  for (const auto& Case : Cases) {
    const TORVBytes Bytes = DecodeBase64(Case.Text);
    EXPECT_EQ(Case.Hex, ToHex(Bytes.data(), Bytes.size())) << Case.Text;
  }
}

std::string ChecksumMessage(const TORVString& Text) {
  // The message quotes the stored text, not a decrypted one, and is compared letter for letter, so
  // its wording has to stay as it is.
  return "Text \"" + StringToUtf8(Text) + "\" can not be decrypt because text is invalid (checksum incorrect)";
}

std::string DecryptError(const TORVString& Text, const TORVString& Key = test::StartupKey) {
  try {
    PELKDecryptRijndael(Text, Key);
  } catch (const EORVBaseException& E) {
    return StringToUtf8(E.Message());
  }
  // Reached when decryption succeeds. The text matches no expected message, so a missing error
  // shows up as a failed comparison, while an exception of another type leaves the function and
  // fails the test.
  return "no error";
}

// Widens char by char, which is right for ASCII only; Base64 text stays within that.
TORVString FromAscii(const std::string& Text) { return TORVString(Text.begin(), Text.end()); }

TEST(StoredPassword, ValuesOfTheWriterDecryptForEveryLengthOfTail) {
  // 0: nothing between seed and value; 1: CFB-8 only; 8: one short tail;
  // 16: two full blocks, no tail; 17: two blocks and a tail.
  const TORVString Passwords[] = {u"",         u"x",        u"Pa55word", u"0123456789abcdef", u"0123456789abcdefg",
                                  u"p\u00E4\u00DFw\u20AC'; DROP USER x"};
  for (const TORVString& Password : Passwords) {
    SCOPED_TRACE(StringToUtf8(Password));
    const TORVString Stored = test::StoredPassword(Password);
    // The decoded text is a 16-byte seed, two bytes for each UTF-16 unit and a 16-byte check
    // value, so the eight-letter password gives 48 bytes.
    EXPECT_EQ(32 + 2 * Password.size(), DecodeBase64(StringToUtf8(Stored)).size());
    EXPECT_EQ(Password, PELKDecryptRijndael(Stored, test::StartupKey));
    // Another seed gives another text of the same password.
    const TORVString Reseeded = test::StoredPassword(Password, test::StartupKey, 0x11);
    // The stored texts must differ, yet both have to decrypt to the same password, so equal
    // passwords can't be found by comparing stored values.
    EXPECT_NE(Stored, Reseeded);
    EXPECT_EQ(Password, PELKDecryptRijndael(Reseeded, test::StartupKey));
  }
}

TEST(StoredPassword, AnOddLastCiphertextByteIsDropped) {
  // The three bytes hold one whole UTF-16LE unit, 41 00 for the letter A, and half of another. The
  // half is dropped after the check value has matched, so no error is raised.
  const std::string Text = test::EncodeBase64(test::SealBytes({'A', 0, 'B'}, test::StartupKey, test::SeedOf(3)));
  EXPECT_EQ(u"A", PELKDecryptRijndael(FromAscii(Text), test::StartupKey));
}

TEST(StoredPassword, LineBreaksAndBlanksAreIgnoredAndSoIsTextAfterThePad) {
  // 66 bytes need no pad character, 64 bytes need two.
  for (const TORVString& Password : {TORVString(u"Seventeen chars!!"), TORVString(u"Sixteen chars!!!")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    const std::string Plain = StringToUtf8(test::StoredPassword(Password));
    std::string Broken;
    for (std::size_t I = 0; I < Plain.size(); ++I) {
      if (I > 0 && I % 10 == 0) Broken += "\r\n";
      // Breaks every 10 characters and blanks every 7 don't line up with the groups of four, so
      // they also fall inside groups.
      if (I % 7 == 3) Broken += ' ';
      Broken += Plain[I];
    }
    EXPECT_EQ(Password, PELKDecryptRijndael(FromAscii(Broken), test::StartupKey));
    // If there is no pad, find gives npos and substr keeps the whole text, so both passwords go
    // through the same steps.
    const std::string Unpadded = Plain.substr(0, Plain.find('='));
    // The characters after the pad are valid Base64 themselves. Reading them would add bytes
    // behind the check value and make it fail.
    EXPECT_EQ(Password, PELKDecryptRijndael(FromAscii(Unpadded + "=QUJD"), test::StartupKey));
    EXPECT_EQ(Password, PELKDecryptRijndael(FromAscii(Unpadded + "\n=\nQUJD=="), test::StartupKey));
  }
}

TEST(StoredPassword, AnyChangedByteOrAnotherKeyFailsTheChecksum) {
  for (const TORVString& Password : {TORVString(), TORVString(u"x"), TORVString(u"0123456789abcdefg")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    const TORVBytes Sealed = test::SealBytes(test::Utf16LE(Password), test::StartupKey, test::SeedOf(9));
    // Seed bytes, bytes of the value and the last ciphertext bytes. The
    // value is the final register enciphered, and the register holds only
    // the last 16 ciphertext bytes: earlier ones change the password read
    // but not the value.
    std::vector<std::size_t> Positions{0, 15, Sealed.size() - 1, Sealed.size() - 16};
    // This is the last ciphertext byte. An empty password has none, and the index would fall on
    // seed byte 15, which is in the list already.
    if (!Password.empty()) Positions.push_back(Sealed.size() - 17);
    // This is the first of the last 16 ciphertext bytes. With 17 characters there are 66 bytes in
    // all, the ciphertext is at 16 to 49, and 66 - 32 = 34 is the earliest byte that still counts
    // for the check value.
    if (Password.size() > 8) Positions.push_back(Sealed.size() - 32);
    for (const std::size_t Position : Positions) {
      TORVBytes Changed = Sealed;
      // Flipping one bit makes sure that the byte really differs, whatever it held.
      Changed[Position] ^= 0x01;
      const TORVString Text = FromAscii(test::EncodeBase64(Changed));
      EXPECT_EQ(ChecksumMessage(Text), DecryptError(Text)) << "byte " << Position;
    }
    const TORVString Stored = FromAscii(test::EncodeBase64(Sealed));
    // The untouched text read with another key fails with the same message, so the caller can't
    // tell a wrong key from a damaged text.
    EXPECT_EQ(ChecksumMessage(Stored), DecryptError(Stored, u"5$TgWe$6"));
  }
}

TEST(StoredPassword, ATextTooShortForSeedAndValueFailsTheChecksumWithoutReadingPastIt) {
  // Seed and check value need 32 bytes, so 31 is the longest text that is still too short, and 16
  // has room for a seed alone.
  for (const std::size_t Size : {0u, 1u, 16u, 31u}) {
    const TORVString Text = FromAscii(test::EncodeBase64(TORVBytes(Size, 0x41)));
    EXPECT_EQ(ChecksumMessage(Text), DecryptError(Text)) << Size;
  }
  // With the blanks and the exclamation mark skipped, 14 characters are left, which decode to 10
  // bytes. The text therefore fails for its length, with no separate error for foreign characters.
  EXPECT_EQ(ChecksumMessage(u"not base64 at all!"), DecryptError(u"not base64 at all!"));
}

}  // namespace
}  // namespace orv
