/*
 * A thin wrapper that forwards set and reset to its one event and destroys that event with itself.
 */
#include "threading/event_item.h"

event_item::event_item(int id, neosmart::neosmart_event_t handle) : m_hand(handle), m_id(id) {}

event_item::~event_item() { neosmart::DestroyEvent(m_hand); }

void event_item::set() { neosmart::SetEvent(m_hand); }

void event_item::reset() { neosmart::ResetEvent(m_hand); }
