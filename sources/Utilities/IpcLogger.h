#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ipc {

// The log sink of the shared-memory channel templates.
class logger {
public:
    virtual ~logger() = default;
    virtual void error(const std::string& message, const std::string& file, int32_t line,
                       const std::string& function) = 0;
    virtual void debug(const std::string& message, const std::string& file, int32_t line,
                       const std::string& function) = 0;
    virtual void info(const std::string& message, const std::string& file, int32_t line,
                      const std::string& function) = 0;
};

} // namespace ipc

namespace dovra {

// Routes the channel templates' diagnostics into the root logger at Error, Debug and Info.
class IpcLogger : public ipc::logger {
public:
    // The one instance, made on first use and released at process exit.
    static std::shared_ptr<IpcLogger> instance();

    void error(const std::string& message, const std::string& file, int32_t line,
               const std::string& function) override;
    void debug(const std::string& message, const std::string& file, int32_t line,
               const std::string& function) override;
    void info(const std::string& message, const std::string& file, int32_t line,
              const std::string& function) override;
};

} // namespace dovra
