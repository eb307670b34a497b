#pragma once

#include "FaceloomExport.h"

#include <QBuffer>
#include <QByteArray>
#include <QMovie>
#include <QPointer>

#include <memory>

// A QMovie that can also play from bytes in memory, through a buffer it owns.
class FACELOOM_EXPORT WMovie : public QMovie {
    Q_OBJECT

public:
    WMovie(const QString& fileName, const QByteArray& format = QByteArray(), QObject* parent = nullptr);
    explicit WMovie(QObject* parent = nullptr);
    // Without copy the movie reads the caller's bytes in place, so they must outlive it.
    WMovie(QObject* parent, const char* data, int size, bool copy);
    ~WMovie() override;

    // Stops the movie before its device goes, then releases the buffer and the array.
    static void destroy(QMovie* movie, QByteArray* array, QBuffer* buffer);

private:
    std::unique_ptr<QByteArray> mArray;
    QPointer<QBuffer> mBuffer;
};
