#include "IWMovieProviderSource.h"

#include "WApplication.h"

IWMovieProviderSource::IWMovieProviderSource(QObject* parent) : QObject(parent) {}

IWMovieProviderSource::~IWMovieProviderSource() = default;

WMovieProviderSource::WMovieProviderSource(WApplication* application) : IWMovieProviderSource(application) {}

void WMovieProviderSource::fetchMovie(const QString& /*source*/) {}
