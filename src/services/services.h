#pragma once
// Content, notifications, preferences, installation identity and product analytics:
//   content.h              the maker's content document: records, reader, writer, desktop checks, fetch
//   endpoints.h            the control endpoints, the campaign id rule, click and content links
//   identity.h             the installation seed and the identifiers derived from it
//   notification_events.h reporting that a campaign was eligible, delivered or viewed
//   preferences.h          preferences.json: the user's notification and analytics switches
//   product_events.h       product-analytics events and the analytics-queue folder
//   analytics_record.h     recording one event from the page into the queue
//   commands.h             the desktop program's command bodies over these
// Both programs link this library; the agent uses the agent record names of content.h.
#include "services/analytics_record.h"
#include "services/commands.h"
#include "services/content.h"
#include "services/endpoints.h"
#include "services/identity.h"
#include "services/notification_events.h"
#include "services/preferences.h"
#include "services/product_events.h"
