// Stand-in until the generated asset table lands: one small page that proves the bridge.
#include "main/app_context.h"

namespace kd::app {

const AssetTable& embedded_asset_table()
{
    static const AssetTable table;
    return table;
}

Result<AppContext> build_app_context(const AssetTable& table)
{
    return AppContext{.product_name = "Kestrova Drulk",
                      .identifier = "com.kestrova.drulk.launcher",
                      .content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'",
                      .assets = table};
}

Result<AssetResponse> serve_asset(const AppContext& context, std::string_view)
{
    return AssetResponse{
        .bytes = "<!doctype html><html><body style=\"background:#0e0c0e;color:#ddd\"><p id=s>Kestrova Drulk</p>"
                 "<script>invoke('client_flow',{}).then(t=>{document.getElementById('s').textContent=t})"
                 ".catch(e=>{document.getElementById('s').textContent='error: '+e})</script></body></html>",
        .content_type = "text/html",
        .content_security_policy = context.content_security_policy};
}

bool admit_command(const AppContext&, std::string_view)
{
    return true;
}

} // namespace kd::app
