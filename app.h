// The service object with its route table.
#pragma once

#include <memory>

#include "backend/service.h"

namespace tarnwick {

// The application folder of this run, settled at start-up.
extern std::string BASE_DIR;

// Creates the HTTP service with every route of the program.
std::unique_ptr<Service> make_app();

}  // namespace tarnwick
