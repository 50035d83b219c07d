// Fetches one URL twice, each time on a connection of its own, trusting only the system's roots,
// and prints one line per attempt: "status <code>" or "error <message>".

#include <cstdio>
#include <string>

#include "support/http_client.hpp"

namespace {

std::string attempt(const support::Client& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return "error " + response.error().message();
    auto body = response->bytes();
    if (!body) return "error " + body.error().message();
    return "status " + std::to_string(response->status());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fetch-probe <url>\n");
        return 2;
    }
    auto client = support::Client::builder().no_proxy().build();
    if (!client) {
        std::printf("error %s\n", client.error().message().c_str());
        return 0;
    }
    for (int i = 0; i < 2; ++i) std::printf("%s\n", attempt(*client, argv[1]).c_str());
    return 0;
}
