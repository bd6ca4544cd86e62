#include "foundation/db/DBFields.h"

#include "foundation/errors/CDatabase_com_error.h"

namespace {

[[noreturn]] void Throw(HRESULT hr, const char* text) {
  throw CDatabase_com_error(platform::com::ComError(hr, text));
}

}  // namespace

const platform::db::Value& GetFieldValue(const RecordsetPtr& recordset, std::string_view name) {
  if (!recordset || recordset->IsEOF()) {
    Throw(adErrNoCurrentRecord,
          "Either BOF or EOF is True, or the current record has been deleted. Requested "
          "operation requires a current record.");
  }
  const platform::db::Value* value = recordset->Field(name);
  if (value == nullptr) {
    Throw(adErrItemNotFound,
          "Item cannot be found in the collection corresponding to the requested name or "
          "ordinal.");
  }
  return *value;
}

bool IsFieldNull(const RecordsetPtr& recordset, std::string_view name) {
  return GetFieldValue(recordset, name).IsNull();
}

int32_t GetFieldLong(const RecordsetPtr& recordset, std::string_view name) {
  const auto v = GetFieldValue(recordset, name).ToInteger();
  if (!v || *v < INT32_MIN || *v > INT32_MAX) Throw(DISP_E_TYPEMISMATCH, "Type mismatch.");
  return static_cast<int32_t>(*v);
}

int32_t GetFieldLongNullSafe(const RecordsetPtr& recordset, std::string_view name) {
  return IsFieldNull(recordset, name) ? 0 : GetFieldLong(recordset, name);
}

std::string GetFieldString(const RecordsetPtr& recordset, std::string_view name) {
  const auto v = GetFieldValue(recordset, name).ToText();
  if (!v) Throw(DISP_E_TYPEMISMATCH, "Type mismatch.");
  return *v;
}

std::string GetFieldStringNullSafe(const RecordsetPtr& recordset, std::string_view name) {
  return IsFieldNull(recordset, name) ? std::string() : GetFieldString(recordset, name);
}

platform::db::Value SQLTextValue(const std::string& text) {
  return platform::db::Value(text.empty() ? std::string(" ") : text);
}
