#pragma once
// The agent program's parts joined: the real steps of a cycle and the operations of every mode,
// from one context that holds what they reach beyond their arguments. The shipped program uses
// for_this_build(); tests put the local maker service and fakes into the same context.
#include "agent_entry.h"
#include "analytics_upload.h"
#include "maintenance/app_update_check.h"
#include "maintenance_cycle.h"
#include "notification_step.h"
#include "scheduled_task.h"
#include "update_verification.h"

namespace velko::agent {

using AgentCycleSteps = CycleSteps<NotificationReport, AnalyticsReport>;
using AgentCycleReport = CycleReport<NotificationReport, AnalyticsReport>;

struct AgentProgramContext {
    // Its platform (environment, random, clock, mutexes) serves the whole cycle.
    maintenance::AppUpdateContext app_update;
    NotificationContext notifications;
    AnalyticsContext analytics;
    ScheduledTaskContext scheduled_task;
    UpdateVerificationContext verification;

    static AgentProgramContext for_this_build();
};

// The steps and the operations keep pointers into `context`, which must outlive them.
AgentCycleSteps agent_cycle_steps(const AgentProgramContext& context);
AgentOperations agent_operations(const AgentProgramContext& context);

}  // namespace velko::agent
