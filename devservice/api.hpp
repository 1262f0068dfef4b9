#pragma once
// The REST interface of the development service below "/api/v1", one registration function
// per area. Authorised routes take "authorization: Bearer <access token>"; a missing or
// unknown token answers 401 {"code":"unauthorized"}, an expired one 401
// {"code":"token_expired"}, the token of a revoked device 401 {"code":"device_revoked"}.
#include <string>
#include <variant>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

// The device that a request's bearer token stands for, or the refusal to send back.
std::variant<Device, Response> authorise(const Call& call, Store& store);

// POST /auth/refresh, POST /auth/logout, GET /devices, GET /me.
void add_account_routes(Router& router, Store& store);

}  // namespace melvok_devservice
