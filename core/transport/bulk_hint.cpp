#include "transport/bulk_hint.h"

#include <memory>

namespace core {

struct BulkHintState {
    BulkHint::Hooks hooks;
    int bulk = 0;
};

namespace {
/// Owned by the thread; scopes ending after the thread is gone find it released.
thread_local std::shared_ptr<BulkHintState> this_thread_state;
} // namespace

void BulkHint::install(Hooks hooks) {
    this_thread_state = std::make_shared<BulkHintState>();
    this_thread_state->hooks = std::move(hooks);
}

BulkHint::Scope::Scope() : state_(this_thread_state.get()) {
    if (state_ && state_->bulk++ == 0 && state_->hooks.first_began)
        state_->hooks.first_began();
}

BulkHint::Scope::~Scope() {
    // Only the owning thread ends a scope with a state; see the class comment.
    if (state_ && state_ == this_thread_state.get() && --state_->bulk == 0 &&
        state_->hooks.last_ended)
        state_->hooks.last_ended();
}

} // namespace core
