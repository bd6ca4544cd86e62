#pragma once
// What a take's DELETE removes: the row it read and no other. The row's Id and every column the
// take read, each compared as it was read (a null as 0 or as an empty text). Ids are reserved so
// that none names another row afterwards (IdReservation), but a writer that does not reserve
// (an application inserting by MAX(Id)+1, a server of an earlier version) may store a new row
// under the Id of the row read once another reader has taken and deleted it: the DELETE then
// removes nothing, and that row is not this reader's.

#include <string>
#include <vector>

#include "platform/db/Connection.h"

struct TakenColumn {
  const char* name;
  platform::db::Value value;  // as read: an integer or a text
};

// " WHERE Id=? AND COALESCE(<name>, <0 or ''>)=? ..." for the row read; the values join `params`
// after `id`.
inline std::string SameRowAsRead(int32_t id, const std::vector<TakenColumn>& columns,
                                 platform::db::Params& params) {
  std::string condition = " WHERE Id=?";
  params.emplace_back(id);
  for (const TakenColumn& column : columns) {
    const bool text = column.value.GetKind() == platform::db::Value::Kind::Text;
    condition += std::string(" AND COALESCE(") + column.name + (text ? ", '')=?" : ", 0)=?");
    params.push_back(column.value);
  }
  return condition;
}
