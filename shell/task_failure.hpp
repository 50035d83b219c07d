#pragma once
// A page call whose command ends with an exception instead of an answer.

#include <exception>

#include "shell/ipc.hpp"

namespace shell {

// Rejects the call with "a command task failed: <what>" ("a command task failed" for an
// exception that is no std::exception) and writes what happened to stderr. A call the task
// answered before it failed keeps that answer. Never throws: it runs where `failure` was caught.
void answer_task_failure(const InvokeResolver& resolver, const std::exception_ptr& failure) noexcept;

}  // namespace shell
