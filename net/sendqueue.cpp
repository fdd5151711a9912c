#include "sendqueue.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

// Giving a block of a gigabyte back to the system takes tens of
// milliseconds, so the last reference to a large sent block is dropped off
// the window's thread.
void ReleaseSentBlock(QByteArray block)
{
    constexpr qsizetype kLargeBlock = qsizetype(64) << 20;
    if (block.size() < kLargeBlock || !block.isDetached())
        return;
    try {
        std::thread([released = std::move(block)] {}).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the block goes here, with a moment's pause.
    }
}

}  // namespace

void TSendQueue::Push(const QByteArray& block)
{
    blocks_.push_back(block);
    pending_ += block.size();
}

QByteArrayView TSendQueue::Head(qsizetype most) const
{
    if (blocks_.empty())
        return {};
    const QByteArray& head = blocks_.front();
    return QByteArrayView(head.constData() + headOffset_, std::min(head.size() - headOffset_, most));
}

void TSendQueue::Taken(qsizetype count)
{
    headOffset_ += count;
    pending_ -= count;
    if (headOffset_ < blocks_.front().size())
        return;
    ReleaseSentBlock(std::move(blocks_.front()));
    blocks_.pop_front();
    headOffset_ = 0;
}

void TSendQueue::Clear()
{
    blocks_.clear();
    headOffset_ = 0;
    pending_ = 0;
}
