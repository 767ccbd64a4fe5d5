// The one way this program's own libpq connections are made: the connection string (a libpq
// string or URI) with the program's name and UTF-8 text added unless it names its own, and the
// server's notices kept from the operator.
#pragma once

#include <functional>
#include <string>

struct pg_conn;

// A connection to the store, or EStoreError ("The store cannot be reached: ...") when the
// server cannot be reached or the string is not valid. The caller finishes it (PQfinish).
// With `whileWaiting`, the attempt never holds its thread for long: it is called about every
// 20 ms while the server has not answered (the window answers its events there), and the
// attempt keeps the connection string's connect_timeout itself.
pg_conn* ConnectToStore(const std::string& connectionString, const char* applicationName,
                        const std::function<void()>& whileWaiting = {});

// A libpq message without its line end.
std::string StoreMessage(const char* message);
