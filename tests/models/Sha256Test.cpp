#include "common/HubStandIn.h"
#include "models/Sha256.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

// The published vectors, and any data fed in uneven pieces gives what Qt's
// own SHA-256 gives for the whole; a result starts the next digest afresh.
TEST(Sha256, KnownVectorsAndPiecewiseInputMatchQt)
{
    EXPECT_EQ(Sha256::hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const QByteArray data = HubStandIn::generated(5, 0, 3 * 1024 * 1024 + 17);
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    Sha256 hash;
    for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(1 << 20)}) {
        SCOPED_TRACE(piece);
        for (qsizetype at = 0; at < data.size(); at += piece)
            hash.addData(QByteArrayView(data).sliced(at, std::min(piece, data.size() - at)));
        EXPECT_EQ(hash.hexResult(), expected);
    }
    hash.addData("abc");
    hash.reset();
    EXPECT_EQ(hash.hexResult(), Sha256::hexDigest(""));
}
