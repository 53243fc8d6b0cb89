// The service object with its route table.
#pragma once

#include <memory>

#include "backend/http/service.h"

namespace tarnwick {

// Creates the HTTP service with every route of the program.
std::unique_ptr<Service> make_app();

}  // namespace tarnwick
