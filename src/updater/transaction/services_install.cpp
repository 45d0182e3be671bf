/*
 * Connects the flow to this folder's code: a table of two functions is filled with forwarding
 * lambdas and handed over, so operations reach the transaction through the table.
 */
#include "updater/transaction/services_install.h"

#include "flow/services.h"
#include "updater/transaction/mod_switch.h"
#include "updater/transaction/update_client.h"

namespace kd::transaction {

void install_transaction_services()
{
    flow::Services services;
    // The lambdas capture nothing, so they depend on no object's lifetime and can outlive this
    // call.
    services.update_client = [](const std::filesystem::path& root, const std::string& server,
                                 const std::optional<flow::Plan>& confirmed, flow::Progress& progress,
                                 bool is_init) { return transaction::update_client(root, server, confirmed, progress, is_init); };
    services.apply_mod_switch = [](const std::filesystem::path& root, const std::string& server, const std::string& id,
                                    std::uint32_t version, bool enable, flow::Progress& progress) {
        return transaction::apply_mod_switch(root, server, id, version, enable, progress);
    };
    flow::install_services(std::move(services));
}

} // namespace kd::transaction
