// The one way this program's own libpq connections are made: the connection string (a libpq
// string or URI) with the program's name and UTF-8 text added unless it names its own, and the
// server's notices kept from the operator.
#pragma once

#include <functional>
#include <string>

struct pg_conn;

// The statement that pins a connection's search_path to pg_catalog and the store's schema:
// a schema of another role that comes first in the default path ("$user") cannot put
// look-alike tables or functions in the way of a statement, whatever it names.
inline constexpr const char* kPinnedSearchPath =
    "SELECT pg_catalog.set_config('search_path', 'pg_catalog, public, pg_temp', false)";

// A connection to the store, or EStoreError ("The store cannot be reached: ...") when the
// server cannot be reached or the string is not valid. The caller finishes it (PQfinish).
// With `whileWaiting`, the attempt never holds its thread for long: it is called about every
// 20 ms while the server has not answered (the window answers its events there), and the
// attempt keeps the connection string's connect_timeout itself, and the caller pins the
// search path (kPinnedSearchPath) without holding its thread; without it, the connection
// comes with its search path pinned. An exception from `whileWaiting` gives the attempt up
// (the connection is finished) and reaches the caller.
pg_conn* ConnectToStore(const std::string& connectionString, const char* applicationName,
                        const std::function<void()>& whileWaiting = {});

// A libpq message without its line end.
std::string StoreMessage(const char* message);
