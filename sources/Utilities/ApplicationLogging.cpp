/*
 * Creates a file logger for the folder, registers it with the root logger, then sets the
 * threshold; the level number is cast directly, so callers pass a RootLogger::Level value.
 */
#include "Utilities/ApplicationLogging.h"

#include "Utilities/FileLogger.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include <memory>

void initApplicationLogging(const std::string& folder, int32_t level, uint32_t sizeFactor, int32_t /*flags*/,
                            bool keepLastRun)
{
    auto fileLogger = dovra::FileLogger::create(folder, sizeFactor, std::make_shared<FileUtils>(), keepLastRun);
    dovra::RootLogger::instance().init(fileLogger, folder);
    dovra::RootLogger::instance().setLogLevel(static_cast<dovra::RootLogger::Level>(level));
}
