#pragma once
// What all web views of one application share: the WebKit context with its persistent
// website data and the URI scheme that serves the application's own pages.

#include <expected>
#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class AppHandle;

inline constexpr const char* kAppScheme = "corvane";
// The origin of the application's own pages.
inline constexpr const char* kAppOrigin = "corvane://localhost";

class WebHost {
public:
    // Website data lives in $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>.
    static std::expected<std::shared_ptr<WebHost>, std::string> create(const std::shared_ptr<AppHandle>& app);
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    WebKitWebContext* context() const { return context_; }
    // The address a configured window url ("index.html") is loaded from.
    static std::string url_for(const std::string& configured);

private:
    WebHost() = default;
    WebKitWebContext* context_ = nullptr;
    std::weak_ptr<AppHandle> app_;
};

}  // namespace shell
