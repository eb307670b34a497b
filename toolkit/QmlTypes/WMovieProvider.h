#pragma once

#include "FaceloomExport.h"

#include <QMovie>
#include <QObject>
#include <QPointer>
#include <QString>

class IWMovieProviderSource;
class WMovie;

// The QML side of an animated image: asks the application's source for the movie of a source text
// and publishes which page to show (0 spinner, 1 movie, 2 fallback image). Answers for another
// source than the last requested one are dropped.
class FACELOOM_EXPORT WMovieProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stackIndex READ stackIndex WRITE setStackIndex NOTIFY stackIndexChanged)
    Q_PROPERTY(QMovie* movie READ movie WRITE setMovie NOTIFY movieChanged)
    Q_PROPERTY(QString fallbackSource READ fallbackSource WRITE setFallbackSource NOTIFY fallbackSourceChanged)

public:
    enum Page { Loading = 0, Movie = 1, Fallback = 2 };

    WMovieProvider();

    Q_INVOKABLE void fetch(QString source);

    int stackIndex() const { return mStackIndex; }
    void setStackIndex(int index);
    QMovie* movie() const { return mMovie; }
    // Neither adopts nor deletes: only movies from the source are owned.
    void setMovie(QMovie* movie);
    QString fallbackSource() const { return mFallbackSource; }
    void setFallbackSource(const QString& source);

signals:
    void stackIndexChanged();
    void movieChanged();
    void fallbackSourceChanged();

private slots:
    void onMovieFetched(WMovie* movie, QString source);
    void onMovieFetchFailed(QString fallbackSource, QString source);

private:
    int mStackIndex = Loading;
    // Guarded: a movie set through the property is not ours and may go away.
    QPointer<QMovie> mMovie;
    QString mFallbackSource;
    QString mRequestedSource;
    IWMovieProviderSource* mSource = nullptr;
};
