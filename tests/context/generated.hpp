#pragma once
// The Context generated from config/app.json, built once per test program.

#include "tools/generated_context.hpp"

namespace context_test {

inline shell::EmbeddedAssetSet embedded_assets() {
    return {app::compressed_files, app::global_script_hashes, app::page_hashes};
}

inline const shell::Context& generated_context() {
    static const shell::Context context = app::generate_context(embedded_assets());
    return context;
}

}  // namespace context_test
