#pragma once

#include "FaceloomExport.h"
#include "WMovie.h"

#include <QObject>
#include <QString>

// What the application implements to feed animated images to its QML views: fetchMovie starts a
// fetch, and the answer comes later, possibly from another thread, as one of the two signals with
// the same source text.
class FACELOOM_EXPORT IWMovieProviderSource : public QObject {
    Q_OBJECT

public:
    ~IWMovieProviderSource() override;

    virtual void fetchMovie(const QString& source) = 0;

signals:
    // The provider that accepts the movie takes it over; it must live on the GUI thread by the time
    // the answer is delivered there.
    void movieFetched(WMovie* movie, QString source);
    // fallbackSource may be empty.
    void movieFetchFailed(QString fallbackSource, QString source);

protected:
    explicit IWMovieProviderSource(QObject* parent);
};

// The toolkit's own source: it never answers, so views stay on their spinner. The application that
// makes it is its parent.
class FACELOOM_EXPORT WMovieProviderSource : public IWMovieProviderSource {
    Q_OBJECT

public:
    explicit WMovieProviderSource(QObject* application);
    void fetchMovie(const QString& source) override;
};
