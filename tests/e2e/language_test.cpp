/* keyward-host's session language: words, value typing, answer escapes. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser.h"
#include "host/command_line.h"
#include "host/key_typer.h"

namespace {

// Each row gives a word, whether it was quoted, and the NPVariant type and script text that
// TypeValue must give. Unquoted words that fit Int32 become Int32, while 2147483648, one past the
// Int32 maximum, becomes Double. Words that are not a plain number or a lowercase literal, such as
// "inf", "0x10" or "TRUE", stay String. A quoted word is a String every time, even "7".
TEST(HostLanguage, ValuesAreTypedAsPageScriptWritesThem) {
  // The browser lives for the whole test so that the LiveAllocations check at the end can see any
  // string value that was never released.
  CBrowser browser;  // strings are browser allocations
  const struct {
    const char* pWord;
    bool bQuoted;
    NPVariantType eType;
    const char* pScriptText;  // CBrowser::VariantToString of the value
  } cases[] = {
      {"true", false, NPVariantType_Bool, "true"},
      {"false", false, NPVariantType_Bool, "false"},
      {"null", false, NPVariantType_Null, "null"},
      {"7", false, NPVariantType_Int32, "7"},
      {"-2147483648", false, NPVariantType_Int32, "-2147483648"},
      {"2147483647", false, NPVariantType_Int32, "2147483647"},
      {"2147483648", false, NPVariantType_Double, "2147483648"},
      {"1.5", false, NPVariantType_Double, "1.5"},
      {"1e3", false, NPVariantType_Double, "1000"},
      {"-0.25", false, NPVariantType_Double, "-0.25"},
      {"7", true, NPVariantType_String, "7"},
      {"true", true, NPVariantType_String, "true"},
      {"", true, NPVariantType_String, ""},
      {"inf", false, NPVariantType_String, "inf"},
      {"nan", false, NPVariantType_String, "nan"},
      {"0x10", false, NPVariantType_String, "0x10"},
      {"--5", false, NPVariantType_String, "--5"},
      {"1.2.3", false, NPVariantType_String, "1.2.3"},
      {"TRUE", false, NPVariantType_String, "TRUE"},
      {"abc", false, NPVariantType_String, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pWord) + (c.bQuoted ? " quoted" : ""));
    NPVariant value = TypeValue(SWord{c.pWord, c.bQuoted});
    EXPECT_EQ(value.type, c.eType);
    EXPECT_EQ(CBrowser::VariantToString(value), c.pScriptText);
    // Each value is released before the next case, so the final count is zero only if every string
    // TypeValue made went back through ReleaseVariant.
    CBrowser::ReleaseVariant(&value);
  }
  EXPECT_EQ(browser.LiveAllocations(), 0u);
}

// Each row holds a line, the words it must split into, and the exact error text. Runs of spaces
// and tabs separate words, quoted text takes \", \\, \xNN and some letter escapes, and an empty
// line yields no words without error.
TEST(HostLanguage, LinesSplitIntoWords) {
  const struct {
    const char* pLine;
    std::vector<std::string> words;
    const char* pError;  // "" = splits
  } cases[] = {
      {"set  MaxLength\t8 ", {"set", "MaxLength", "8"}, ""},
      {"type \"a b\\\"c\\\\d\"", {"type", "a b\"c\\d"}, ""},
      {"type \"\\x41\\n\\t\\b\"", {"type", "A\n\t\b"}, ""},
      {"type \"\"", {"type", ""}, ""},
      {"", {}, ""},
      {"type \"open", {}, "unterminated quote"},
      {"type \"a\"b", {}, "text after closing quote"},
      {"type \"\\x4\"", {}, "bad escape in quoted text"},
      {"type \"\\q\"", {}, "bad escape in quoted text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pLine);
    std::vector<SWord> words;
    std::string strError;
    const bool bOk = SplitWords(c.pLine, &words, &strError);
    // A line must split exactly when its expected error is empty, and the error string is compared
    // either way, so a successful split must leave strError empty.
    EXPECT_EQ(bOk, std::string(c.pError).empty());
    EXPECT_EQ(strError, c.pError);
    if (!bOk) continue;
    std::vector<std::string> texts;
    for (const SWord& word : words) texts.push_back(word.strText);
    EXPECT_EQ(texts, c.words);
  }
}

TEST(HostLanguage, AnswerEscapesRoundTrip) {
  // The NUL case gives its length, 5, so the string is not cut short at the embedded zero byte.
  const std::string texts[] = {
      "plain", "q\"uote", "back\\slash", std::string("nul\0x", 5), "\x01\x1f\x7f", "Grüße €", ""};
  for (const std::string& strText : texts) {
    const std::string strEscaped = EscapeText(strText);
    /* One line, no bare quote: the answer stays parseable. */
    EXPECT_EQ(strEscaped.find('\n'), std::string::npos);
    for (size_t i = 0; i < strEscaped.size(); ++i) {
      if (strEscaped[i] == '"') {
        EXPECT_TRUE(i > 0 && strEscaped[i - 1] == '\\');
      }
    }
    std::string strBack;
    // The escaped form must be accepted back and must return the original bytes, NUL and multibyte
    // text included.
    EXPECT_TRUE(UnescapeText(strEscaped, &strBack));
    EXPECT_EQ(strBack, strText);
  }
}

// Valid text must give one code point per character, so "€😀" is seven bytes but two codes.
// Truncated sequences, the overlong form C0 AF, an encoded surrogate, a value past U+10FFFF and a
// lone continuation byte must all be refused.
TEST(HostLanguage, Utf8DecodingRefusesMalformedText) {
  const struct {
    std::string strText;
    bool bOk;
    size_t nCodes;
  } cases[] = {
      {"abc", true, 3},
      {"Grüße", true, 5},
      {"€😀", true, 2},
      {"\xC3", false, 0},
      {"\xC0\xAF", false, 0},
      {"\xED\xA0\x80", false, 0},
      {"\xF4\x90\x80\x80", false, 0},
      {"\x80", false, 0},
      {"a\xE2\x82", false, 0},
  };
  for (const auto& c : cases) {
    std::u32string codes;
    EXPECT_EQ(DecodeUtf8(c.strText, &codes), c.bOk) << c.strText;
    // The decoded codes are not compared for input that was refused.
    if (c.bOk) {
      EXPECT_EQ(codes.size(), c.nCodes);
    }
  }
}

}  // namespace
