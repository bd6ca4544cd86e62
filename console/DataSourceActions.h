#pragma once
// The buttons beside a data source's settings ("1. Test Connection", "2. Create ..."): open the
// data source, do the work on it, close it and say `done` in a box captioned "Velumo Console";
// any failure shows in the error box instead.
//
// Threads: the user-interface thread only; the database calls block it for their time-outs.

#include <functional>
#include <string>

#include "platform/db/Connection.h"

class QWidget;

namespace console {

void RunOnDataSource(QWidget* owner, const std::string& dsn, const std::string& user,
                     const std::string& password,
                     const std::function<void(platform::db::Connection&)>& work,
                     const std::string& done);

}  // namespace console
