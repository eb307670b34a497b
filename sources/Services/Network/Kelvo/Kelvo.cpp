/*
 * Builds the network hub's registration object and passes its calls on. createKelvo asks
 * kelvoImplFactory for an implementation and wraps it in a Kelvo, whose methods call the same
 * method of mImpl and return its result as it is. The wrapper adds no state, locking or error
 * handling, so threading rules and the codes given to completions are those of the implementation
 * behind it.
 */
#include "Services/Network/Kelvo/Kelvo.h"

#include "Services/Network/Kelvo/KelvoImpl.h"

#include <utility>

namespace network {

namespace Impl {
namespace {
std::shared_ptr<IKelvo> makeRegistration(const dovra::handle<ICoreFramework>& core,
                                         std::shared_ptr<IHttpRequestManager> httpRequestManager,
                                         std::shared_ptr<IMicroServices> microServices)
{
    return std::make_shared<KelvoImpl>(core, std::move(httpRequestManager), std::move(microServices));
}
} // namespace

// Starts out pointing at makeRegistration. createKelvo reads it on each call, so a replacement has
// to be in place before the call and leaves objects already made as they are.
dovra::overrideable<KelvoFactorySignature> kelvoImplFactory(&makeRegistration);
} // namespace Impl

// Both services are moved through the factory into the implementation; the wrapper keeps no
// reference of its own to them or to the core.
std::shared_ptr<Kelvo> createKelvo(const dovra::handle<ICoreFramework>& core,
                                   std::shared_ptr<IHttpRequestManager> httpRequestManager,
                                   std::shared_ptr<IMicroServices> microServices)
{
    return std::make_shared<Kelvo>(
        Impl::kelvoImplFactory(core, std::move(httpRequestManager), std::move(microServices)));
}

// The implementation must not be null: the forwarding methods dereference mImpl without a test.
Kelvo::Kelvo(std::shared_ptr<IKelvo> impl) : mImpl(std::move(impl)) {}

void Kelvo::initialize()
{
    mImpl->initialize();
}

std::shared_ptr<void> Kelvo::reservedComponentA()
{
    return mImpl->reservedComponentA();
}

std::shared_ptr<void> Kelvo::reservedComponentB()
{
    return mImpl->reservedComponentB();
}

std::shared_ptr<void> Kelvo::reservedComponentC()
{
    return mImpl->reservedComponentC();
}

std::vector<std::string> Kelvo::reservedList()
{
    return mImpl->reservedList();
}

std::shared_ptr<void> Kelvo::reservedComponentD()
{
    return mImpl->reservedComponentD();
}

int32_t Kelvo::reservedMode()
{
    return mImpl->reservedMode();
}

dovra::guid Kelvo::getUserId()
{
    return mImpl->getUserId();
}

RegionInfo Kelvo::getRegionInfo()
{
    return mImpl->getRegionInfo();
}

std::string Kelvo::getDeviceType()
{
    return mImpl->getDeviceType();
}

std::string Kelvo::getOrgId()
{
    return mImpl->getOrgId();
}

int32_t Kelvo::reservedFlags()
{
    return mImpl->reservedFlags();
}

// The completion is moved on, so the implementation alone decides whether, when and on which
// thread it runs.
void Kelvo::fetchRegionInfo(RegionCompletion completion)
{
    mImpl->fetchRegionInfo(std::move(completion));
}

bool Kelvo::isRegistered()
{
    return mImpl->isRegistered();
}

bool Kelvo::isReservedName(const std::string& name)
{
    return mImpl->isReservedName(name);
}

void Kelvo::registerKelvo(bool force, Completion completion)
{
    mImpl->registerKelvo(force, std::move(completion));
}

void Kelvo::refreshKelvo(Completion completion)
{
    mImpl->refreshKelvo(std::move(completion));
}

void Kelvo::unregisterKelvo(Completion completion)
{
    mImpl->unregisterKelvo(std::move(completion));
}

void Kelvo::setExtraKelvoPayload(const std::string& payload)
{
    mImpl->setExtraKelvoPayload(payload);
}

void Kelvo::overrideMicroServices(const std::string& services)
{
    mImpl->overrideMicroServices(services);
}

void Kelvo::reservedOperation(const std::string& first, const std::string& second)
{
    mImpl->reservedOperation(first, second);
}

void Kelvo::reservedOperation(const std::string& first)
{
    mImpl->reservedOperation(first);
}

} // namespace network
