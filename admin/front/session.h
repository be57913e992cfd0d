// Login sessions: what tvHidePass carries once a user has logged in.
//
// A token is "s1.<user as hex>.<session id>.<time>.<mac>": the user it was
// issued to, a random session id, the time of the user's last page, and
// HMAC-SHA256 over all that with the secret of the data directory
// (SESSION_SECRET, made on first use, mode 0600). Every page answers with the
// token renewed to its own time, so a session ends after the idle time
// (tvIniSessionIdle) without a page, or when "Log out" puts its id on the
// revocation list (SESSION_REVOKED: "id TAB time" lines, dropped once no
// token of theirs could still be young enough).
//
// The graph's image address carries a token of its own: "<expiry>.<mac>"
// over the campaign's name, valid GRAPH_TOKEN_SECONDS.
#pragma once

#include <string>
#include <string_view>

constexpr const char* SESSION_SECRET = "session.key";
constexpr const char* SESSION_REVOKED = "sessions.revoked";
// Idle time when the setting is 0: eight hours.
constexpr long SESSION_IDLE_DEFAULT = 8 * 60 * 60;
constexpr long GRAPH_TOKEN_SECONDS = 10 * 60;

// Makes the data directory's secret when it has none yet (with the other
// data files); false when it cannot be made.
bool sessionSecretReady();
// A new session's token for `user`; empty when no secret could be made.
std::string sessionIssue(std::string_view user);
// Whether `token` is a live session of `user` at `now`; when it is and
// `renewed` is given, the same session's token at `now` goes there.
bool sessionValid(std::string_view token, std::string_view user, long now, std::string* renewed = nullptr);
// Ends the session of a valid token of `user` for good (Log out); false when
// the token was not valid or the end could not be recorded.
bool sessionRevoke(std::string_view token, std::string_view user);

// The graph's token for a campaign; empty without a secret.
std::string graphToken(std::string_view campaign);
bool graphTokenValid(std::string_view token, std::string_view campaign, long now);
