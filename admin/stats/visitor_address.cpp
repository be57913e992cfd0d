// A visitor's address as the log listing shows it: whole to the
// administrator, shortened to a network (IPv4 /24, IPv6 /48) for a zone
// owner, who sees which networks its campaigns reach but not whom.
#include <arpa/inet.h>

#include <cstring>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"

std::string shortenedAddress(std::string_view address) {
    const std::string text(address);
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        reinterpret_cast<unsigned char*>(&a4.s_addr)[3] = 0;
        char out[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &a4, out, sizeof out) ? out : "";
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
        std::memset(a6.s6_addr + 6, 0, 10);
        char out[INET6_ADDRSTRLEN];
        return inet_ntop(AF_INET6, &a6, out, sizeof out) ? out : "";
    }
    // The log keeps HIT_ADDRESS_WIDTH - 1 characters, so a long IPv6
    // address arrives cut: its first three groups, up to a "::", are its /48
    // or less of it.
    if (address.find(':') != std::string_view::npos) {
        std::string out;
        int groups = 0;
        for (std::size_t at = 0; groups < 3 && at < address.size();) {
            const std::size_t colon = address.find(':', at);
            if (colon == at || colon == std::string_view::npos) break;
            const std::string_view group = address.substr(at, colon - at);
            if (group.size() > 4 || group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) break;
            out.append(group).append(":");
            ++groups;
            at = colon + 1;
        }
        if (groups > 0) return out + ":";
    }
    // Not an address (an empty field, a placeholder): nothing of it is shown.
    return address.empty() ? "" : "-";
}

std::string shownAddress(std::string_view address) {
    return tvJeAdministrator() ? std::string(address) : shortenedAddress(address);
}
