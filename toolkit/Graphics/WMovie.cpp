/*
 * Plays a movie from a file or from memory, where the movie reads a buffer that reads an array.
 */
#include "WMovie.h"

WMovie::WMovie(const QString& fileName, const QByteArray& format, QObject* parent) : QMovie(fileName, format, parent) {}

WMovie::WMovie(QObject* parent) : QMovie(parent) {}

WMovie::WMovie(QObject* parent, const char* data, int size, bool copy) : QMovie(parent)
{
    mArray.reset(copy ? new QByteArray(data, size) : new QByteArray(QByteArray::fromRawData(data, size)));
    mBuffer = new QBuffer(mArray.get(), this);
    setDevice(mBuffer.data());
}

WMovie::~WMovie()
{
    // release() hands the array over, so it is deleted once, and only after the buffer that points
    // into it.
    destroy(this, mArray.release(), mBuffer.data());
    mBuffer.clear();
}

void WMovie::destroy(QMovie* movie, QByteArray* array, QBuffer* buffer)
{
    movie->stop();
    if (buffer) {
        movie->setDevice(nullptr);
        buffer->close();
        delete buffer;
    }
    delete array;
}
