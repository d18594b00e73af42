/*
 * Follows a Request from the received PDU to its response: what it takes over on construction, how
 * bindings are found, how the ready and done flags and the outstanding count move as answers
 * arrive, how errors end it, and what a copy has of its own. A request keeps two sets of bindings,
 * the working PDU that finish() writes to and the bindings as received, which supply the OIDs for
 * exceptions and the values restored by error(). Several tests change the first and check it
 * against the second. Positions count from 0, while the error index in the PDU counts from 1.
 */
#include "tessal/mib/request.h"

#include <gtest/gtest.h>

#include <memory>

#include "request_fixture.h"
#include "support/log_capture.h"
#include "threads/test_helpers.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::LogCapture;
using testing::make_pdu;
using testing::make_target;
using testing::test_oid;
using testing::TestRequest;

TEST(RequestConstruction, TakesVersionAddressAndIdentityFromTheTarget) {
  struct Case {
    snmp_version version;
    const char* name;
  };
  for (const Case& c : {Case{version1, "public"}, Case{version2c, "private"}, Case{version3, "alice"}}) {
    SCOPED_TRACE(c.name);
    // The 3 and 4 land in the error status and error index of a GET, where they have no meaning;
    // the checks below expect both to be cleared.
    Pdux pdu = make_pdu(sNMP_PDU_GET, 2, 3, 4);
    pdu.set_context_name("ctx");
    Request req(pdu, make_target(c.version, c.name));
    EXPECT_EQ(req.get_snmp_version(), c.version);
    EXPECT_EQ(req.get_security_model(), static_cast<int>(c.version));
    OctetStr name;
    req.get_security_name(name);
    EXPECT_EQ(name, OctetStr(c.name));
    EXPECT_EQ(req.get_requester().get_printable(), "127.0.0.1/16100");
    EXPECT_EQ(req.get_address()->get_version(), c.version);
    EXPECT_EQ(req.get_context(), OctetStr("ctx"));
    EXPECT_EQ(req.get_type(), sNMP_PDU_GET);
    EXPECT_EQ(req.get_request_id(), 4711);
    // A request starts without error fields, all bindings outstanding.
    EXPECT_EQ(req.get_error_status(), 0);
    EXPECT_EQ(req.get_error_index(), 0);
    EXPECT_EQ(req.subrequests(), 2);
    EXPECT_EQ(req.get_outstanding(), 2);
    EXPECT_FALSE(req.finished());
    // Outside GETBULK each binding counts as a non-repeater, so N equals the binding count and
    // there are no repeating columns.
    EXPECT_EQ(req.get_non_rep(), 2);
    EXPECT_EQ(req.get_rep(), 0);
    EXPECT_EQ(req.get_max_rep(), 0);
    EXPECT_EQ(req.get_phase(), 0);
    EXPECT_EQ(req.get_original_count(), 2);
    EXPECT_EQ(req.get_original_value(1).get_oid(), test_oid(2));
    // The queue is shared by all requests through a static member and has to exist once a request
    // has been built, since set_locked goes through it.
    EXPECT_NE(Request::lockQueue, nullptr);
  }
}

TEST(RequestConstruction, WorksOnItsOwnCopyOfThePdu) {
  Pdux pdu = make_pdu(sNMP_PDU_GET, 1);
  Request req(pdu, make_target(version2c));
  req.finish(0, Vbx(test_oid(1), SnmpInt32(5)));
  // The caller's PDU keeps its NULL value; only the request's copy received the answer.
  EXPECT_EQ(pdu.vb(0).get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(req.get_pdu()->vb(0).get_syntax(), sNMP_SYNTAX_INT32);
  // The saved bindings stay as received.
  EXPECT_EQ(req.get_original_value(0).get_syntax(), sNMP_SYNTAX_NULL);
}

TEST(RequestConstruction, AResponseKeepsItsErrorFields) {
  // In a response the two fields are the result itself, so they are kept, unlike in the GET above.
  Request req(make_pdu(sNMP_PDU_RESPONSE, 1, 5, 1), make_target(version2c));
  EXPECT_EQ(req.get_error_status(), 5);
  EXPECT_EQ(req.get_error_index(), 1);
}

TEST(RequestConstruction, GetBulkCountsFollowNonRepeatersAndMaxRepetitions) {
  struct Case {
    int bindings, non_rep, max_rep;
    int want_subrequests, want_non_rep, want_rep, want_max_rep;
  };
  // N is clamped to between 0 and the number of bindings, and R is what remains: {3, 1, 4} gives R
  // = 3 - 1 = 2, {3, 5, 2} gives N = 3 and R = 0. When M is 0 or less the repeaters leave the PDU,
  // so {3, 1, 0} keeps one binding and reports R = 0, not 2.
  const Case cases[] = {
      {3, 1, 0, 1, 1, 0, 0},     // no repetitions: the repeaters are dropped
      {3, 1, 4, 3, 1, 2, 4},     // ordinary
      {3, -2, 4, 3, 0, 3, 4},    // negative non-repeaters count as 0
      {3, 1, -1, 1, 1, 0, 0},    // negative max-repetitions count as 0
      {3, 5, 2, 3, 3, 0, 2},     // more non-repeaters than bindings
      {3, 3, 0, 3, 3, 0, 0},     // all non-repeaters, no repetitions
      {2, 0, 0, 0, 0, 0, 0},     // nothing left to answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bindings << " bindings, N=" << c.non_rep << " M=" << c.max_rep);
    Request req(make_pdu(sNMP_PDU_GETBULK, c.bindings, c.non_rep, c.max_rep), make_target(version2c));
    EXPECT_EQ(req.subrequests(), c.want_subrequests);
    EXPECT_EQ(req.get_pdu()->get_vb_count(), c.want_subrequests);
    EXPECT_EQ(req.get_non_rep(), c.want_non_rep);
    EXPECT_EQ(req.get_rep(), c.want_rep);
    EXPECT_EQ(req.get_max_rep(), c.want_max_rep);
    EXPECT_EQ(req.get_outstanding(), c.want_subrequests);
    // The saved bindings are those left after the cut, so a dropped repeater cannot be looked up
    // by position later.
    EXPECT_EQ(req.get_original_count(), c.want_subrequests);
    // The GETBULK fields are the response's error fields: cleared.
    EXPECT_EQ(req.get_error_status(), 0);
    EXPECT_EQ(req.get_error_index(), 0);
  }
}

TEST(RequestBindings, LookupByOidAndIndex) {
  Request req(make_pdu(sNMP_PDU_GET, 3), make_target(version2c));
  EXPECT_EQ(req.position(Vbx(test_oid(2))), 1);
  EXPECT_EQ(req.position(Vbx(test_oid(9))), -1);
  EXPECT_TRUE(req.contains(Vbx(test_oid(3))));
  EXPECT_FALSE(req.contains(Vbx(test_oid(4))));

  // The result is a separate object that the caller has to delete, hence the unique_ptr; when the
  // OID is not found the pointer is null.
  std::unique_ptr<Vbx> found(req.search_value(test_oid(3)));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get_oid(), test_oid(3));
  EXPECT_EQ(req.search_value(test_oid(7)), nullptr);

  // Renames the binding and leaves its value, still NULL, alone.
  req.set_oid(test_oid(8), 0);
  EXPECT_EQ(req.get_oid(0), test_oid(8));
  EXPECT_EQ(req.get_value(0).get_oid(), test_oid(8));
  EXPECT_EQ(req.get_syntax(0).get_value(), sNMP_SYNTAX_NULL);

  // Out of range: empty answers, no change.
  EXPECT_EQ(req.get_oid(3).len(), 0u);
  EXPECT_EQ(req.get_oid(-1).len(), 0u);
  EXPECT_EQ(req.get_value(5).get_oid().len(), 0u);
  EXPECT_EQ(req.get_original_value(3).get_oid().len(), 0u);
  // Position 3 is one past the end: the call must not append a binding.
  req.set_oid(test_oid(1), 3);
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 3);
}

TEST(RequestState, ReadyAndDoneFlagsAndFirstPending) {
  Request req(make_pdu(sNMP_PDU_SET, 3), make_target(version2c));
  EXPECT_EQ(req.first_pending(), 0);
  req.set_ready(1);
  EXPECT_EQ(req.is_ready(1), 1);
  req.unset_ready(1);
  EXPECT_EQ(req.is_ready(1), 0);
  req.set_ready(7);   // ignored
  req.set_ready(-1);  // ignored
  // A position outside the request reads as not ready instead of reaching past the flags.
  EXPECT_EQ(req.is_ready(7), 0);

  req.finish(0);
  EXPECT_EQ(req.is_done(0), 1);
  EXPECT_EQ(req.first_pending(), 1);
  // Bindings may finish in any order. With 0 and 2 done, position 1 is still pending; only after
  // it is done too does first_pending give -1.
  req.finish(2);
  req.finish(1);
  EXPECT_EQ(req.first_pending(), -1);
  EXPECT_TRUE(req.finished());
  EXPECT_EQ(req.is_done(3), 0);
}

TEST(RequestState, FinishingTwiceCountsOnce) {
  // Created before the request, so that the messages of each finish() call are captured.
  LogCapture cap;
  Request req(make_pdu(sNMP_PDU_GET, 2), make_target(version2c));
  req.finish(0, Vbx(test_oid(1), SnmpInt32(1)));
  req.finish(0, Vbx(test_oid(1), SnmpInt32(2)));
  // Two bindings, one of them answered twice, leave one outstanding. Counting the second answer
  // would bring this to 0 and make the request look finished while position 1 has no answer.
  EXPECT_EQ(req.get_outstanding(), 1);
  EXPECT_FALSE(req.finished());
  // The second answer replaces the first.
  int v = 0;
  EXPECT_EQ(req.get_value(0).get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 2);
  // The form without a binding only marks the position as done, and repeating it must not take the
  // count below zero.
  req.finish(1);
  req.finish(1);
  EXPECT_EQ(req.get_outstanding(), 0);
  EXPECT_TRUE(req.finished());
  // Four finish() calls reached valid positions, two of them with a value: the longer message is
  // expected for those two, the shorter one four times.
  EXPECT_EQ(cap.count("RequestList: finished subrequest (ind)(oid)(val)(syn)", EVENT_LOG | 3), 2);
  EXPECT_EQ(cap.count("RequestList: finished subrequest (ind)", EVENT_LOG | 3), 4);

  // Out of range: ignored.
  req.finish(2, Vbx(test_oid(5)));
  // Nothing is outstanding any more, so a bad position that was counted would give -1 here.
  req.finish(-1);
  EXPECT_EQ(req.get_outstanding(), 0);
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 2);
}

TEST(RequestState, ExceptionsAreNamedByTheRequestedOid) {
  // A GETNEXT that ran off the end answers with the OID it was asked for.
  for (uint8_t exception : {sNMP_SYNTAX_NOSUCHOBJECT, sNMP_SYNTAX_NOSUCHINSTANCE, sNMP_SYNTAX_ENDOFMIBVIEW}) {
    SCOPED_TRACE(static_cast<int>(exception));
    Request req(make_pdu(sNMP_PDU_GETNEXT, 2), make_target(version2c));
    Vbx end(test_oid(77));
    end.set_exception_status(exception);
    req.finish(1, end);
    // The 77 given with the exception is replaced by the OID received at this position; the
    // exception syntax itself stays.
    EXPECT_EQ(req.get_oid(1), test_oid(2));
    EXPECT_EQ(req.get_syntax(1).get_value(), exception);
  }
  // Values keep the OID the object gave.
  Request req(make_pdu(sNMP_PDU_GETNEXT, 1), make_target(version2c));
  req.finish(0, Vbx(test_oid(77), SnmpInt32(3)));
  EXPECT_EQ(req.get_oid(0), test_oid(77));
}

TEST(RequestState, GetBulkRowsBeyondTheReceivedBindingsKeepTheirOid) {
  Request req(make_pdu(sNMP_PDU_GETBULK, 2, 1, 3), make_target(version2c));
  // With N = 1 and one repeating column the new row is position 2, which has no received binding
  // to take a name from. trim_bulk_response names such bindings later, from the row above.
  ASSERT_EQ(req.add_rep_row(), 1);
  Vbx end(test_oid(50));
  end.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  req.finish(1, end);  // within the received bindings: renamed
  req.finish(2, end);  // an added row: kept
  EXPECT_EQ(req.get_oid(1), test_oid(2));
  EXPECT_EQ(req.get_oid(2), test_oid(50));
}

TEST(RequestErrors, ErrorRestoresTheReceivedBinding) {
  Request req(make_pdu(sNMP_PDU_SET, 3), make_target(version2c));
  req.finish(0, Vbx(test_oid(1), SnmpInt32(1)));
  // Changed through the PDU and not with finish(), as a half-processed binding would be: the value
  // is altered but the position is not done.
  req.get_pdu()->vb(1).set_value(SnmpInt32(99));
  req.error(1, SNMP_ERROR_NOT_WRITEABLE);
  // An error ends the whole request, even though position 2 was never answered.
  EXPECT_TRUE(req.finished());
  EXPECT_EQ(req.get_error_status(), SNMP_ERROR_NOT_WRITEABLE);
  // Position 1 becomes error index 2, as SNMP counts bindings from 1.
  EXPECT_EQ(req.get_error_index(), 2);
  EXPECT_EQ(req.get_syntax(1).get_value(), sNMP_SYNTAX_NULL);
  // Other bindings are left as they are.
  EXPECT_EQ(req.get_syntax(0).get_value(), sNMP_SYNTAX_INT32);
}

TEST(RequestErrors, ErrorOutOfRangeSetsOnlyTheErrorFields) {
  Request req(make_pdu(sNMP_PDU_GET, 1), make_target(version2c));
  req.get_pdu()->vb(0).set_value(SnmpInt32(9));
  req.error(4, SNMP_ERROR_GENERAL_VB_ERR);
  EXPECT_EQ(req.get_error_status(), SNMP_ERROR_GENERAL_VB_ERR);
  // The index is still position plus one, here 4 + 1 = 5, although the request has a single
  // binding; with no binding there to restore, the value at position 0 stays.
  EXPECT_EQ(req.get_error_index(), 5);
  EXPECT_EQ(req.get_syntax(0).get_value(), sNMP_SYNTAX_INT32);
}

TEST(RequestErrors, GetBulkErrorIsGenErrWithAllReceivedBindings) {
  Request req(make_pdu(sNMP_PDU_GETBULK, 2, 1, 3), make_target(version2c));
  ASSERT_EQ(req.add_rep_row(), 1);
  req.finish(0, Vbx(test_oid(40), SnmpInt32(1)));
  // The status passed in is replaced by genErr. The repetition rows are thrown away as well and
  // the received bindings put back, so the answer at position 0 is NULL again under its first OID.
  req.error(2, SNMP_ERROR_NOT_WRITEABLE);
  EXPECT_TRUE(req.finished());
  EXPECT_EQ(req.get_error_status(), SNMP_ERROR_GENERAL_VB_ERR);
  EXPECT_EQ(req.get_error_index(), 3);
  ASSERT_EQ(req.get_pdu()->get_vb_count(), 2);
  EXPECT_EQ(req.get_oid(0), test_oid(1));
  EXPECT_EQ(req.get_syntax(0).get_value(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(req.get_oid(1), test_oid(2));
}

TEST(RequestErrors, AccessControlResultsMapToStatusIndexAndLog) {
  struct Case {
    int result, status, index, level;
    const char* text;
  };
  // Index 3 is position 2 plus one; results reported as an authorization error give index 0 and so
  // name no binding. Result 3 and values outside 1 to 6 share one fallback, so an unexpected code
  // still ends the request with genErr and an error log entry.
  const Case cases[] = {
      {1, SNMP_ERROR_NO_ACCESS, 3, EVENT_LOG | 2, "Request: SNMPv3 VACM no access:"},
      {2, SNMP_ERROR_AUTH_ERR, 0, EVENT_LOG | 1, "Request: SNMPv3 VACM auth failure:"},
      {3, SNMP_ERROR_GENERAL_VB_ERR, 3, ERROR_LOG | 1, "Request: SNMPv3 VACM ERROR in Request::vacmError:"},
      {4, SNMP_ERROR_AUTH_ERR, 0, EVENT_LOG | 1, "Request: SNMPv3 VACM auth failure:"},
      {5, SNMP_ERROR_AUTH_ERR, 0, EVENT_LOG | 1, "Request: SNMPv3 VACM auth failure:"},
      {6, SNMP_ERROR_GENERAL_VB_ERR, 3, EVENT_LOG | 1, "Request: SNMPv3 VACM genError:"},
      {0, SNMP_ERROR_GENERAL_VB_ERR, 3, ERROR_LOG | 1, "Request: SNMPv3 VACM ERROR in Request::vacmError:"},
      {7, SNMP_ERROR_GENERAL_VB_ERR, 3, ERROR_LOG | 1, "Request: SNMPv3 VACM ERROR in Request::vacmError:"},
      {-4, SNMP_ERROR_GENERAL_VB_ERR, 3, ERROR_LOG | 1, "Request: SNMPv3 VACM ERROR in Request::vacmError:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // A new capture for each case, so the count below starts at zero.
    LogCapture cap;
    Request req(make_pdu(sNMP_PDU_GET, 3), make_target(version3));
    // Gives the binding a value that differs from the received NULL, so a restore would be
    // noticed.
    req.get_pdu()->vb(2).set_value(SnmpInt32(9));
    req.vacmError(2, c.result);
    EXPECT_TRUE(req.finished());
    EXPECT_EQ(req.get_error_status(), c.status);
    EXPECT_EQ(req.get_error_index(), c.index);
    // The bindings are not restored.
    EXPECT_EQ(req.get_syntax(2).get_value(), sNMP_SYNTAX_INT32);
    // The numeric result is appended to the text, which keeps cases with the same message apart;
    // it must be logged once, at exactly this level.
    EXPECT_EQ(cap.count(std::string(c.text) + " " + std::to_string(c.result), c.level), 1);
  }
}

TEST(RequestCopy, CopiesStateButNoLocksAndHasItsOwnMonitor) {
  Request req(make_pdu(sNMP_PDU_SET, 2), make_target(version3, "bob"));
  // Each setter moves a piece of state away from its starting value, so a field left out of the
  // copy shows up as a difference.
  req.set_transaction_id(12);
  req.set_phase(2);
  req.set_ready(1);
  req.finish(0, Vbx(test_oid(1), SnmpInt32(4)));
  req.init_vacm(nullptr, "view");
  TestRequest copy(req);
  EXPECT_EQ(copy.get_transaction_id(), 12u);
  EXPECT_EQ(copy.get_phase(), 2);
  EXPECT_EQ(copy.is_ready(1), 1);
  EXPECT_EQ(copy.is_done(0), 1);
  EXPECT_EQ(copy.get_outstanding(), 1);
  EXPECT_EQ(copy.get_view_name(), OctetStr("view"));
  EXPECT_EQ(copy.get_snmp_version(), version3);
  EXPECT_NE(copy.get_pdu(), req.get_pdu());
  EXPECT_EQ(copy.get_syntax(0).get_value(), sNMP_SYNTAX_INT32);
  EXPECT_EQ(copy.get_locked(0), nullptr);
  // The copy's monitor is not the original's.
  req.start_synch();
  EXPECT_TRUE(testing::free_for_other_thread(copy.own_monitor()));
  req.end_synch();

  // Starts with a different type, version and binding count, so anything the assignment fails to
  // replace would remain visible, such as one binding where two are expected.
  Request other(make_pdu(sNMP_PDU_GET, 1), make_target(version1));
  other = req;
  EXPECT_EQ(other.subrequests(), 2);
  EXPECT_EQ(other.get_transaction_id(), 12u);
  EXPECT_NE(other.get_pdu(), req.get_pdu());
  // The original is changed only after the assignment: a shared binding would now show an integer
  // in the other request.
  req.finish(1, Vbx(test_oid(2), SnmpInt32(8)));
  EXPECT_EQ(other.get_syntax(1).get_value(), sNMP_SYNTAX_NULL);  // deep copy
}

TEST(RequestLimits, ResponseLengthFollowsTheSnmpv3ScopedPduLimit) {
  struct Case {
    snmp_version version;
    int scoped;
    int want;
  };
  // For version3 the result is the smaller of the scoped limit and 4096, so 9000 is cut to 4096.
  // Zero needs its own case, because as a plain minimum it would leave no room for any response.
  // The other versions have no scoped PDU and ignore the value.
  const Case cases[] = {
      {version3, 1000, 1000}, {version3, 4096, 4096}, {version3, 9000, 4096},
      {version3, 0, 4096},  // unknown limit
      {version2c, 1000, 4096}, {version1, 500, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scoped);
    Pdux pdu = make_pdu(sNMP_PDU_GETBULK, 1, 0, 5);
    // Goes into the PDU before the request copies it; a later change to this PDU would not reach
    // the request.
    pdu.set_maxsize_scopedpdu(c.scoped);
    TestRequest req(pdu, make_target(c.version));
    EXPECT_EQ(req.get_max_response_length(), c.want);
  }
}

}  // namespace
}  // namespace tessal
