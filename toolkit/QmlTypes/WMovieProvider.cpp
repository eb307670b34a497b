#include "WMovieProvider.h"

#include "IWApplication.h"
#include "IWMovieProviderSource.h"
#include "WMovie.h"

#include <QCoreApplication>
#include <QDebug>

WMovieProvider::WMovieProvider()
{
    auto* application = qobject_cast<IWApplication*>(QCoreApplication::instance());
    if (!application) {
        return;
    }
    mSource = application->getMovieProviderSource();
    if (!mSource) {
        return;
    }
    // Automatic connections: a source answering from a worker thread is delivered queued here.
    connect(mSource, &IWMovieProviderSource::movieFetched, this, &WMovieProvider::onMovieFetched);
    connect(mSource, &IWMovieProviderSource::movieFetchFailed, this, &WMovieProvider::onMovieFetchFailed);
}

void WMovieProvider::fetch(QString source)
{
    mRequestedSource = source;
    if (mSource) {
        mSource->fetchMovie(source);
    }
}

void WMovieProvider::onMovieFetched(WMovie* movie, QString source)
{
    if (source != mRequestedSource || !movie) {
        return;
    }
    // Every provider hears every answer of the one source. The movie already shown, or one that
    // another provider has taken, stays where it is: taking it would delete it under that provider.
    if (movie == mMovie) {
        return;
    }
    if (qobject_cast<WMovieProvider*>(movie->parent())) {
        return;
    }
    QMovie* old = mMovie.data();
    mMovie = movie;
    movie->setParent(this);
    emit movieChanged();
    mStackIndex = Movie;
    emit stackIndexChanged();
    // A movie set through the property belongs to whoever set it.
    if (old && old->parent() == this) {
        old->deleteLater();
    }
}

void WMovieProvider::onMovieFetchFailed(QString fallbackSource, QString source)
{
    if (source != mRequestedSource) {
        return;
    }
    if (fallbackSource.isEmpty()) {
        qWarning("image download failed and empty fallbackImage source");
        return;
    }
    mFallbackSource = fallbackSource;
    emit fallbackSourceChanged();
    mStackIndex = Fallback;
    emit stackIndexChanged();
}

void WMovieProvider::setStackIndex(int index)
{
    if (index == mStackIndex) {
        return;
    }
    mStackIndex = index;
    emit stackIndexChanged();
}

void WMovieProvider::setMovie(QMovie* movie)
{
    if (movie == mMovie) {
        return;
    }
    mMovie = movie;
    emit movieChanged();
}

void WMovieProvider::setFallbackSource(const QString& source)
{
    if (source == mFallbackSource) {
        return;
    }
    mFallbackSource = source;
    emit fallbackSourceChanged();
}
