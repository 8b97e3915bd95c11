/*
 * Runs the admin and account commands against the storage and turns their outcome into an exit
 * status. accountCommand picks a branch by subcommand, has words split the remaining arguments and
 * checks how many there are before it touches the storage. Where a password is needed it is asked
 * for last, so that a mistyped command or an unusable name fails before anyone is prompted.
 * Failures travel as exceptions: Usage ends in status 2 with the usage text, another
 * std::exception in status 1 with its message alone.
 */
#include "dashboard/AccountCommand.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "dashboard/Passwords.hpp"
#include "kestrova/base/Files.hpp"
#include "ops/Operations.hpp"

namespace kestrova::server {

const char* const kAccountUsage =
    "  admin create NAME [--password-file FILE]    an administrator of the dashboard\n"
    "  account create NAME [--password-file FILE]  an ordinary account\n"
    "  account password NAME [--password-file FILE]\n"
    "  account list\n"
    "  account assign NAME BUNDLE_ID               makes NAME the owner of the app\n"
    "  Passwords come from FILE (its first line) or standard input, never the command line.\n";

namespace {

// A type of its own so that accountCommand can tell a mistyped command from a failed one. It is a
// std::exception too, so its handler must stay ahead of the general one.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Folds upper case before checking, so "Ops.Team" becomes "ops.team", while "ops team" is refused
// for its space. accountName in the dashboard applies the same rule: keep the two in step, or an
// account made here may not be able to sign in there.
std::string validName(const std::string& raw) {
  std::string name = lowered(raw);
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-' || c == '@' || c == '+');
  if (!ok) throw Usage("an account name has 1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+'");
  return name;
}

// Drops one carriage return as well, so "secret\r\nrest" gives "secret". Spaces stay, as part of
// the password.
std::string firstLine(std::string text) {
  std::size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string askHidden(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios old{};
  // Fails when standard input is no terminal; then there is no echo to turn off or to restore.
  bool terminal = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (terminal) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  // The Enter key was not echoed either, so the line break is written by hand.
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  return firstLine(line);
}

// The file wins over the terminal, and the terminal over piped input; only at the terminal is the
// password asked for twice. options holds at most one entry, because words refuses a second
// --password-file.
std::string password(const std::vector<std::string>& options) {
  std::string text;
  if (!options.empty()) {
    auto bytes = base::readFile(options[0]);
    if (!bytes) throw std::runtime_error("cannot read " + options[0]);
    text = firstLine(*bytes);
  } else if (::isatty(STDIN_FILENO)) {
    text = askHidden("Password: ");
    if (askHidden("The password again: ") != text) throw std::runtime_error("the passwords differ");
  } else {
    std::getline(std::cin, text);
    text = firstLine(text);
  }
  if (text.size() < kMinPassword || text.size() > kMaxPassword)
    throw std::runtime_error("a password has " + std::to_string(kMinPassword) + " to " +
                             std::to_string(kMaxPassword) + " bytes");
  return text;
}

// The words after the subcommand, and the value of --password-file when allowed.
std::vector<std::string> words(const std::vector<std::string>& args, std::size_t from,
                               std::vector<std::string>* passwordFile) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) {
    // With a null passwordFile the option falls through to the "unknown option" refusal below.
    if (args[i] == "--password-file" && passwordFile) {
      if (i + 1 >= args.size()) throw Usage("--password-file needs a value");
      if (!passwordFile->empty()) throw Usage("--password-file given twice");
      passwordFile->push_back(args[++i]);
    } else if (args[i] == "--password" || args[i].rfind("--password=", 0) == 0) {
      throw Usage(
          "a password is never given on the command line: use --password-file or "
          "standard input");
    } else if (args[i].rfind("--", 0) == 0) {
      throw Usage("unknown option " + args[i]);
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

}  // namespace

int accountCommand(Storage& storage, const std::string& command,
                   const std::vector<std::string>& args, std::size_t from) {
  const Actor actor{"cli"};
  try {
    if (from >= args.size()) throw Usage(command + " needs a subcommand");
    const std::string& sub = args[from];
    std::vector<std::string> file;
    if (sub == "create") {
      auto w = words(args, from + 1, &file);
      if (w.size() != 1) throw Usage("expected " + command + " create NAME");
      const std::string name = validName(w[0]);
      // Looked up before password() runs, so that nobody types a password twice for a name already
      // taken.
      if (storage.findAccount(name)) throw std::runtime_error("an account " + name + " exists");
      storage.createAccount(name, hashPassword(password(file)), command == "admin", actor);
      std::fprintf(stderr, "kestrova-service: %s %s created\n",
                   command == "admin" ? "administrator" : "account", name.c_str());
      return 0;
    }
    if (command != "account") throw Usage("admin knows only create");
    if (sub == "password") {
      auto w = words(args, from + 1, &file);
      if (w.size() != 1) throw Usage("expected account password NAME");
      auto account = storage.findAccount(validName(w[0]));
      if (!account) throw std::runtime_error("no account " + w[0]);
      storage.setPassword(account->id, hashPassword(password(file)), actor);
      // Ended after the new password is stored: the other way round, a sign-in with the old
      // password between the two steps would keep its session.
      storage.removeSessions(account->id);
      return 0;
    }
    if (sub == "list") {
      if (!words(args, from + 1, nullptr).empty()) throw Usage("expected account list");
      for (const Account& a : storage.listAccounts())
        std::printf("%s\t%s\n", a.name.c_str(), a.admin ? "admin" : "account");
      return 0;
    }
    if (sub == "assign") {
      auto w = words(args, from + 1, nullptr);
      if (w.size() != 2) throw Usage("expected account assign NAME BUNDLE_ID");
      auto account = storage.findAccount(validName(w[0]));
      if (!account) throw std::runtime_error("no account " + w[0]);
      // The operation reports failure in its result, not by throwing, so the text is thrown on to
      // reach the handler below.
      auto owned = ops::Operations(storage).setOwner(ops::Caller::operatorNamed(actor.who), w[1],
                                                     account->id);
      if (!owned) throw std::runtime_error(owned.error().text);
      return 0;
    }
    throw Usage("unknown account command " + sub);
  } catch (const Usage& e) {
    std::fprintf(stderr, "kestrova-service: %s\nusage: kestrova-service [--database DB] ...\n%s",
                 e.what(), kAccountUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-service: %s\n", e.what());
    return 1;
  }
}

}  // namespace kestrova::server
