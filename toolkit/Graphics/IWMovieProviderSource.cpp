/*
 * Gives the movie sources their constructors, which pass the parent on, and a fetchMovie that does
 * nothing.
 */
#include "IWMovieProviderSource.h"

IWMovieProviderSource::IWMovieProviderSource(QObject* parent) : QObject(parent) {}

IWMovieProviderSource::~IWMovieProviderSource() = default;

WMovieProviderSource::WMovieProviderSource(QObject* application) : IWMovieProviderSource(application) {}

void WMovieProviderSource::fetchMovie(const QString& /*source*/) {}
