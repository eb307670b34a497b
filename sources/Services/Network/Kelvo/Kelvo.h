/*
 * Declares the wrapper that callers hold in place of a concrete registration, and the two ways to
 * get one made. Callers use createKelvo, which goes through the replaceable factory in Impl, so
 * they depend on IKelvo and not on KelvoImpl or its headers. Construction only connects the
 * objects; initialize is a separate step that the owner takes afterwards.
 */
#pragma once

#include "Services/Network/IKelvo.h"
#include "Utilities/Handle.h"
#include "Utilities/Overrideable.h"

#include <memory>

// Forward declarations are enough here, since this type and the two services below appear only
// inside handles and shared pointers.
class ICoreFramework;

namespace network {

class IHttpRequestManager;
class IMicroServices;

// The device registration the network hub holds: forwards every operation to its implementation
// unchanged.
class Kelvo : public IKelvo, public std::enable_shared_from_this<Kelvo> {
public:
    explicit Kelvo(std::shared_ptr<IKelvo> impl);

    // Neither the constructor nor createKelvo calls this. With the default implementation, the
    // stored device record, region and extra payload are missing until it has run.
    void initialize() override;
    std::shared_ptr<void> reservedComponentA() override;
    std::shared_ptr<void> reservedComponentB() override;
    std::shared_ptr<void> reservedComponentC() override;
    std::vector<std::string> reservedList() override;
    std::shared_ptr<void> reservedComponentD() override;
    int32_t reservedMode() override;
    dovra::guid getUserId() override;
    RegionInfo getRegionInfo() override;
    std::string getDeviceType() override;
    std::string getOrgId() override;
    int32_t reservedFlags() override;
    void fetchRegionInfo(RegionCompletion completion) override;
    bool isRegistered() override;
    bool isReservedName(const std::string& name) override;
    void registerKelvo(bool force, Completion completion) override;
    void refreshKelvo(Completion completion) override;
    void unregisterKelvo(Completion completion) override;
    void setExtraKelvoPayload(const std::string& payload) override;
    void overrideMicroServices(const std::string& services) override;
    void reservedOperation(const std::string& first, const std::string& second) override;
    void reservedOperation(const std::string& first) override;

private:
    // Set once in the constructor and const from then on, so it can be read without a lock.
    const std::shared_ptr<IKelvo> mImpl;
};

// The registration of the running program, made with what Impl::kelvoImplFactory makes.
std::shared_ptr<Kelvo> createKelvo(const dovra::handle<ICoreFramework>& core,
                                   std::shared_ptr<IHttpRequestManager> httpRequestManager,
                                   std::shared_ptr<IMicroServices> microServices);

namespace Impl {
using KelvoFactorySignature = std::shared_ptr<IKelvo>(const dovra::handle<ICoreFramework>&,
                                                      std::shared_ptr<IHttpRequestManager>,
                                                      std::shared_ptr<IMicroServices>);
// Makes the implementation behind every registration; the default is a KelvoImpl. Tests may
// replace it.
extern dovra::overrideable<KelvoFactorySignature> kelvoImplFactory;
} // namespace Impl

} // namespace network
