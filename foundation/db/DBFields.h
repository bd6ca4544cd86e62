#pragma once
// Reading the fields of a record set as the design read ADO fields, and the bound form of a
// text value. Failures throw CDatabase_com_error with ADO's codes and texts:
//   no current record (empty result, past the end, null record set): 0x800A0BCD
//     "Either BOF or EOF is True, or the current record has been deleted. Requested operation
//     requires a current record."
//   no field of that name: 0x800A0CC1 "Item cannot be found in the collection corresponding
//     to the requested name or ordinal."
//   a null or non-numeric value read as a number, a null read as text: DISP_E_TYPEMISMATCH
//     "Type mismatch."
// Field names compare case-insensitively.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/db/CDatabaseQueryExecuter.h"
#include "platform/db/Value.h"

constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCD);
constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);

const platform::db::Value& GetFieldValue(const RecordsetPtr& recordset, std::string_view name);
bool IsFieldNull(const RecordsetPtr& recordset, std::string_view name);
int32_t GetFieldLong(const RecordsetPtr& recordset, std::string_view name);
// Null reads as 0.
int32_t GetFieldLongNullSafe(const RecordsetPtr& recordset, std::string_view name);
std::string GetFieldString(const RecordsetPtr& recordset, std::string_view name);
// Null reads as the empty text.
std::string GetFieldStringNullSafe(const RecordsetPtr& recordset, std::string_view name);

// A text value as the system stores it, bound instead of spliced: the text itself, and the
// empty text as a single blank (what the quoted-literal form of the statements stored).
platform::db::Value SQLTextValue(const std::string& text);
