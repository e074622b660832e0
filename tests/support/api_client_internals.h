#pragma once

#include "backend/api_client.h"

namespace velmora::testing {

// The client's request plumbing, which nothing but the client uses: tests check how requests
// are built with it, and reach the local service's test-only endpoints.
struct APIClientInternals
{
    static Result<PreparedRequest> makeRequest(const APIClient &api, QByteArrayView method,
                                               const QString &path,
                                               const std::optional<QJsonObject> &body = {})
    {
        return api.makeRequest(method, path, body);
    }

    static QCoro::Task<Result<ResponseBody>> executeRequest(APIClient &api, PreparedRequest request)
    {
        return api.executeRequest(std::move(request));
    }
};

} // namespace velmora::testing
