#pragma once
// Fills the tags of a template: "<Name>" gives the value of Name, "<Name:40>" at most its first
// 40 characters (a length of 0 gives nothing, a negative one the whole value, a length that is
// no number counts as 0). Names compare exactly. A '<' that starts no complete tag, and a tag
// whose name is not in the table, stay in the text as written. Values are inserted unchanged:
// a tag inside a value is never replaced. Pure; any thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

class CStringTagReplacementEngine {
 public:
  // Takes the filled template a piece at a time, in order.
  using PieceSink = std::function<void(std::u16string_view)>;
  // At most this many units of a UTF-8 value go in one piece.
  static constexpr size_t kPieceUnits = 4096;

  // A tag's value: wide text, or UTF-8 text read where it lies and turned into wide text where
  // it is inserted, so that a large value (an e-mail's body) is not held in both forms. The
  // UTF-8 text must outlive the value.
  class Value {
   public:
    Value(std::u16string wide) : m_wide(std::move(wide)) {}
    Value(const char16_t* wide) : m_wide(wide) {}
    static Value FromUtf8(std::string_view utf8);
    // Hands the value's first `count` units (all of it when count, taken as unsigned, is not
    // below its length) to `piece`: a wide value whole, a UTF-8 one in pieces of at most
    // kPieceUnits that never part a surrogate pair.
    void ForEachPiece(const PieceSink& piece, int count = -1) const;

   private:
    Value() = default;
    std::u16string m_wide;
    std::string_view m_utf8;
    bool m_isUtf8 = false;
  };
  using ValueTable = std::map<std::u16string, Value>;

  CStringTagReplacementEngine() = default;
  virtual ~CStringTagReplacementEngine() = default;

  std::u16string ReplaceTags(const std::u16string& tmpl, const ValueTable& values) const;
  // The same text handed to `piece` (the template's own text, and each value's pieces), so
  // that a large text need never be held whole.
  void ReplaceTags(const std::u16string& tmpl, const ValueTable& values,
                   const PieceSink& piece) const;

 private:
  const char16_t m_opener = u'<';
  const char16_t m_closer = u'>';
  const char16_t m_lengthSeparator = u':';
};
