#pragma once
// The command line for the dashboard's accounts:
//   admin create NAME [--password-file FILE]      an administrator
//   account create NAME [--password-file FILE]    an ordinary account
//   account password NAME [--password-file FILE]  a new password; the account's sessions end
//   account list
//   account assign NAME BUNDLE_ID                 the account becomes the app's owner
// A password comes from FILE (its first line) or standard input (asked for without echo on a
// terminal), never from the command line, where other users of the machine could read it.

#include <string>
#include <vector>

#include "storage/Storage.hpp"

namespace kestrova::server {

extern const char* const kAccountUsage;

// command: "admin" or "account"; args[from] is the word after it. The exit status (2 for a
// usage error).
int accountCommand(Storage& storage, const std::string& command,
                   const std::vector<std::string>& args, std::size_t from);

}  // namespace kestrova::server
