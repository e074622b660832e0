// The catalogue of connectable services: provider ids and display names.
#pragma once

#include <span>
#include <string_view>

namespace devserver {

struct IntegrationInfo
{
    std::string_view id;
    std::string_view name;
};

std::span<const IntegrationInfo> integrationCatalogue();

// The catalogue entry with exactly this id, or nullptr.
const IntegrationInfo *findIntegration(std::string_view id);

} // namespace devserver
