#pragma once

namespace kd::transaction {

// Makes the flow's operations run the real update transaction and mod switch. Called once at start-up,
// before any operation thread starts.
void install_transaction_services();

} // namespace kd::transaction
