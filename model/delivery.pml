/*
 * zem's delivery protocol: every step that touches the disk is one atomic
 * action, a run may die before any write (its lock dies with it), and the
 * home's perches and spools change under the runs. model/README.md maps each
 * action to the function that does it; model/check runs the checks.
 *
 * Versions are 1..3 (0: no sentinel). Perches are 0..1, sessions 1..2
 * (0: a Stop hook without a session_id). A delivery's key is its generation:
 * a fresh one per new delivery, so it stands for FROM->TO#generation.
 *
 * Build switches (-D):
 *   SCENARIO=n         the runs started (see init)
 *   LIVENESS           a session keeps stopping on the newest release for
 *                      ever, beside the others; checked with the LTL claim
 *   REFUSALS=n         refusals of a live perch before its delivery moves
 *   NO_LOSS            fail where a record is put in force without its
 *                      notice, to show the trails that lose one
 * Controls, each of which must fail:
 *   BROKEN_BUSY_ABSENT    a locked spool read as "key absent"
 *   BROKEN_VANISHED_WAITS a vanished perch or spool read as "cannot know",
 *                         so its record waits for ever
 *   OLD_REMIND            version-remind discards the staged record, as
 *                         earlier builds did
 *   OLD_VANISHED          a vanished perch or spool read as "key absent", as
 *                         earlier builds did
 *   OLD_AFRESH            a spool without zem's table read as "key absent"
 *                         whatever the record says, as earlier builds did
 * The one known residual case:
 *   ACCEPT_RESIDUAL       a second notice is allowed once a spool holding the
 *                         committed key of a record staged without `zem_table`
 *                         (its spool locked when it was checked) is made afresh
 */

#define NV 3   /* newest release */
#define NP 2   /* perches */

#ifndef CRASHES
#define CRASHES 2
#endif
#ifndef ENV_EVENTS
#define ENV_EVENTS 2
#endif
#ifndef SCENARIO
#define SCENARIO 1
#endif
#ifndef REFUSALS
#define REFUSALS 3      /* refusals of a live perch before its delivery moves */
#endif
#ifndef ENV_KINDS
#define ENV_KINDS 511   /* which of Env's events may happen, a bit each */
#endif

/* ---- the home ---- */
byte sent = 1;                 /* last-seen-version.json, 0 = missing */
bool st;                       /* .zem-staged-version.json */
byte st_from, st_to, st_gen, st_perch, st_sess, st_refused;
bool st_flag;                  /* its zem_table: the spool had zem's table when staged */
byte next_gen = 1;

/* ---- perches and spools ---- */
bool p_dir[NP];                /* brevan/<p>/ */
bool p_ready[NP];              /* brevan/<p>/ready */
byte p_info[NP];               /* the session its info.json names, 0 = none */
bool sp_file[NP];              /* spool.db exists */
bool sp_zem[NP];               /* with zem's table in it */
bool sp_busy[NP];              /* held by another connection */
bool sp_bad[NP];               /* reads as not a database, for now */
bool sp_unfit[NP];             /* readable, but cannot take the notice (a view, read-only) */
byte sp_keys[NP];              /* the delivery keys committed, a bit per generation */

/* ---- the lock ---- */
byte lock;                     /* pid of the holder, 0 = free */

/* ---- the adversary's budgets ---- */
byte crashes = CRASHES;

/* ---- ghost state for the properties ---- */
byte ann[NV + 1];              /* notices ever committed that announce release r */
byte allow[NV + 1];            /* rewinds by version-remind below r */
byte committed;                /* generations ever committed, a bit each */
bool lost;                     /* a record put in force whose key was never committed */
bool owe = true;               /* the sentinel is below the newest release and its
                                  notice is not in (nor lost) */
byte maxv = 1;                 /* the newest release run or version reminded */
byte finished;                 /* runs of the bounded part that ended */
bool settled_phase;            /* every bounded run ended and obstacles cleared */
bool residual;                 /* a spool holding the committed key of a record staged
                                  without zem_table was made afresh */

#ifdef ACCEPT_RESIDUAL
#define TWICE_ALLOWED residual
#else
#define TWICE_ALLOWED false
#endif

#define GEN_BIT(g) (1 << (g))

/* One write to the disk; the run may die just before it (its lock goes with
   it: died releases what the run held). */
#define WRITE(action) \
  atomic { \
    if \
    :: crashes > 0 -> crashes--; printf("%d dies\n", _pid); goto died \
    :: true -> action \
    fi \
  }

#define UNLOCK if :: lock == _pid -> lock = 0 :: else -> skip fi

#ifdef NO_LOSS
#define NO_LOSS_CHECK assert(!lost)   /* shows how a notice can be lost */
#else
#define NO_LOSS_CHECK skip
#endif

/* rename(.zem-staged-version.json, last-seen-version.json) */
#define PUT_IN_FORCE \
    assert(st); \
    lost = lost || ((committed & GEN_BIT(st_gen)) == 0); \
    NO_LOSS_CHECK; \
    sent = st_to; st = false; \
    printf("%d puts the staged record in force: sentinel %d\n", _pid, sent); \
    if :: sent == NV -> owe = false :: else -> owe = true fi; \
    assert(sent <= maxv)

/* The key lookup of a settlement, in one read of the spool. */
mtype = {
  K_PRESENT,   /* in the spool */
  K_ABSENT,    /* zem never committed it there */
  K_VANISHED,  /* the perch or its spool is gone, or made afresh: it may have been */
  K_UNKNOWN    /* locked, or not readable as a database now */
}

inline look_up_key(p, g, res) {
  d_step {
    if
#if defined(OLD_VANISHED)
    :: !p_dir[p] || !sp_file[p] -> res = K_ABSENT
#elif defined(BROKEN_VANISHED_WAITS)
    :: !p_dir[p] || !sp_file[p] -> res = K_UNKNOWN
#else
    :: !p_dir[p] || !sp_file[p] -> res = K_VANISHED
#endif
    :: else ->
       if
#ifdef BROKEN_BUSY_ABSENT
       :: sp_busy[p] -> res = K_ABSENT
#else
       :: sp_busy[p] -> res = K_UNKNOWN
#endif
       :: !sp_busy[p] && sp_bad[p] -> res = K_UNKNOWN
#ifdef OLD_AFRESH
       :: !sp_busy[p] && !sp_bad[p] && !sp_zem[p] -> res = K_ABSENT
#else
       /* zem made its table before staging a record with the flag */
       :: !sp_busy[p] && !sp_bad[p] && !sp_zem[p] && st_flag -> res = K_VANISHED
       :: !sp_busy[p] && !sp_bad[p] && !sp_zem[p] && !st_flag -> res = K_ABSENT
#endif
       :: !sp_busy[p] && !sp_bad[p] && sp_zem[p] && (sp_keys[p] & GEN_BIT(g)) -> res = K_PRESENT
       :: !sp_busy[p] && !sp_bad[p] && sp_zem[p] && !(sp_keys[p] & GEN_BIT(g)) -> res = K_ABSENT
       fi
    fi
  }
}

/* The enqueue: one BEGIN IMMEDIATE transaction holding the row and its key. */
inline commit_notice(p, from, to, g, ok) {
  d_step {
    if
    :: !p_dir[p] || sp_busy[p] || sp_bad[p] || sp_unfit[p] -> ok = false
    :: else ->
       ok = true;
       sp_file[p] = true; sp_zem[p] = true;
       if
       :: (sp_keys[p] & GEN_BIT(g)) -> skip   /* the notice is in already */
       :: else ->
          assert(from != 0 && from < to);     /* never a downgrade */
          sp_keys[p] = sp_keys[p] | GEN_BIT(g);
          printf("%d commits the notice %d->%d #%d into perch %d\n", _pid, from, to, g, p);
          committed = committed | GEN_BIT(g);
          if :: to == NV -> owe = false :: else -> skip fi;
          ann[to]++; assert(ann[to] <= 1 + allow[to] || TWICE_ALLOWED);
          if
          :: to - from == 2 ->
             ann[from + 1]++; assert(ann[from + 1] <= 1 + allow[from + 1] || TWICE_ALLOWED)
          :: else -> skip
          fi
       fi
    fi
  }
}

/* Whether perch p is live for a record of session rs (0: a record without
   one, for which any readable info.json will do). */
#define LIVE_FOR(p, rs) \
  (p_dir[p] && p_ready[p] && ((rs != 0 && p_info[p] == rs) || (rs == 0 && p_info[p] != 0)))

/* One run of zem hook-idle of release `rel`, called by session `sess`;
   the caller declares v, res, target, rec, ok, flag, live, resume, still_live. Reads
   that only the lock's holder could change are taken together. */
inline hook_idle(rel, sess) {
  /* the look without the lock: unchanged or a downgrade, nothing to do */
  atomic {
    if :: rel > maxv -> maxv = rel :: else -> skip fi;
    if :: sent != 0 && sent >= rel -> goto done :: else -> skip fi
  }
  /* the home lock; a run that finds it held leaves after a short wait */
  atomic {
    if
    :: lock == 0 -> lock = _pid; printf("%d hook-idle %d (session %d) takes the lock\n", _pid, rel, sess)
    :: else -> goto done
    fi
  }
  /* under the lock: the sentinel, the staged record and its key */
  atomic {
    v = sent;
    if :: v != 0 && v >= rel -> goto release :: else -> skip fi;
    rec = st && st_from == v && st_to > v;
    if
    :: rec -> look_up_key(st_perch, st_gen, res);
       printf("%d reads the key #%d in perch %d: %e\n", _pid, st_gen, st_perch, res)
    :: else -> skip
    fi
  }
  if
  :: v == 0 ->                       /* a first install */
     WRITE(st = false);
     WRITE(sent = rel; owe = (rel < NV); assert(sent <= maxv);
           printf("%d records %d as a first install\n", _pid, rel));
     goto release
  :: else -> skip
  fi;
  resume = false;
  still_live = false;
  if
  :: rec && (res == K_UNKNOWN || res == K_ABSENT) ->
     atomic { live = LIVE_FOR(st_perch, st_sess) }
  :: else -> skip
  fi;
  if
  :: rec && (res == K_PRESENT || res == K_VANISHED || (res == K_UNKNOWN && !live)) ->
     /* delivered, or perhaps: in force */
     WRITE(PUT_IN_FORCE);
     if :: sent >= rel -> goto release :: else -> skip fi;
     v = sent;                      /* a newer release: its own transition */
     rec = false
  :: rec && res == K_UNKNOWN && live -> goto release    /* the notice waits */
  :: rec && res == K_ABSENT && st_to != rel -> rec = false; printf("%d supersedes it\n", _pid)
  :: rec && res == K_ABSENT && st_to == rel && live && st_refused < REFUSALS -> resume = true
  :: rec && res == K_ABSENT && st_to == rel && live && st_refused >= REFUSALS -> still_live = true
  :: rec && res == K_ABSENT && st_to == rel && !live -> skip    /* moved */
  :: else -> skip
  fi;
  if
  :: resume -> target = st_perch
  :: else ->
     /* the caller's live perch */
     atomic {
       if
       :: sess != 0 && LIVE_FOR(0, sess) -> target = 0
       :: sess != 0 && LIVE_FOR(1, sess) && !LIVE_FOR(0, sess) -> target = 1
       :: else ->
          if
          :: still_live -> target = st_perch      /* no other: its own perch again */
          :: else -> goto release
          fi
       fi;
       resume = still_live && target == st_perch
     }
  fi;
  /* the target spool: refused when it cannot take the notice; created when
     missing, with zem's table, so that a record staged with the flag names a
     spool that has it; a locked one is taken as ready without the flag (the
     enqueue finds out) */
  atomic {
    ok = p_dir[target] && !sp_bad[target] && !sp_unfit[target];
    flag = ok && !sp_busy[target] && sp_zem[target]
  }
  if
  :: ok && !flag && !(sp_busy[target] && sp_file[target]) ->
     WRITE(
       ok = p_dir[target] && !sp_bad[target] && !sp_unfit[target];
       if
       :: ok -> sp_file[target] = true; flag = !sp_busy[target];
          if :: flag -> sp_zem[target] = true :: else -> skip fi
       :: else -> skip
       fi)
  :: else -> skip
  fi;
  if
  :: !ok && resume -> goto refused
  :: !ok && !resume -> goto release
  :: else -> skip
  fi;
  if
  :: !resume ->
     WRITE(
       if
       :: rec -> st_perch = target; st_sess = sess; st_refused = 0    /* moved: same generation */
       :: else ->
          assert(next_gen < 8);
          st = true; st_from = v; st_to = rel; st_gen = next_gen; next_gen++;
          st_perch = target; st_sess = sess; st_refused = 0
       fi;
       st_flag = flag;
       printf("%d stages %d->%d #%d for perch %d (zem_table %d)\n", _pid, st_from, st_to, st_gen,
              target, flag))
  :: else -> skip
  fi;
  WRITE(commit_notice(target, st_from, st_to, st_gen, ok));
  if :: !ok -> goto refused :: else -> skip fi;
  WRITE(PUT_IN_FORCE);
  goto release;
refused:
  /* counted in the record, so that a later run moves it */
  if
  :: st_refused < REFUSALS -> WRITE(st_refused++; printf("%d counts a refusal\n", _pid))
  :: else -> skip
  fi;
release:
  UNLOCK;
  goto done;
died:
  UNLOCK;
done:
  skip
}

proctype Hook(byte rel; byte sess) {
  byte v, target;
  mtype res;
  bool rec, ok, flag, live, resume, still_live;
  hook_idle(rel, sess);
  finished++
}

/* zem version-remind V */
proctype Remind(byte V) {
  mtype res;
  byte r;
  atomic {
    if :: V > maxv -> maxv = V :: else -> skip fi;
    /* its longer wait for the lock may run out too */
    if
    :: lock == 0 -> lock = _pid; printf("%d version-remind %d takes the lock\n", _pid, V)
    :: else -> goto done
    fi
  }
  if
  :: st && !(st_from == sent && st_to > sent) ->
     /* of no delivery from the recorded version: no run would settle it */
     WRITE(st = false; printf("%d discards a record of another history\n", _pid))
  :: st && st_from == sent && st_to > sent ->
#ifdef OLD_REMIND
     WRITE(st = false; printf("%d discards the staged record\n", _pid))
#else
     look_up_key(st_perch, st_gen, res);
     printf("%d reads the key #%d in perch %d: %e\n", _pid, st_gen, st_perch, res);
     if
     :: res == K_PRESENT || res == K_VANISHED -> WRITE(PUT_IN_FORCE)
     :: res == K_ABSENT -> WRITE(st = false; printf("%d discards the staged record\n", _pid))
     :: res == K_UNKNOWN -> skip            /* left staged */
     fi
#endif
  :: else -> skip
  fi;
  WRITE(
    r = V + 1;
    do
    :: r <= NV -> allow[r]++; r++
    :: else -> break
    od;
    r = 0;
    owe = (V < NV);
    sent = V;
    printf("%d records %d\n", _pid, V));
  UNLOCK;
  goto done;
died:
  UNLOCK;
done:
  finished++
}

/* The host and other programs: perches end, vanish and appear; spools get
   locked or unreadable, and clear again. */
proctype Env() {
  byte n = ENV_EVENTS;
  byte p;
  do
  :: atomic {
       n > 0 -> n--;
       if :: p = 0 :: p = 1 fi;
       if
       :: (ENV_KINDS & 1) && p_dir[p] && p_ready[p] ->
          p_ready[p] = false; printf("ENV perch %d loses ready\n", p)
       :: (ENV_KINDS & 2) && p_dir[p] && p_info[p] != 0 ->
          p_info[p] = 0; printf("ENV perch %d loses info.json\n", p)
       :: (ENV_KINDS & 4) && p_dir[p] ->
          p_dir[p] = false; p_ready[p] = false; p_info[p] = 0; sp_file[p] = false;
          sp_zem[p] = false; sp_busy[p] = false; sp_bad[p] = false; sp_unfit[p] = false;
          sp_keys[p] = 0;
          printf("ENV perch %d vanishes with its spool\n", p)
       :: (ENV_KINDS & 8) && p_dir[p] && sp_file[p] ->
          sp_file[p] = false; sp_zem[p] = false; sp_busy[p] = false; sp_bad[p] = false;
          sp_unfit[p] = false; sp_keys[p] = 0;
          printf("ENV the spool of perch %d is removed\n", p)
       :: (ENV_KINDS & 16) && !p_dir[p] ->
          p_dir[p] = true; p_ready[p] = true;
          if :: p_info[p] = 1 :: p_info[p] = 2 fi;
          printf("ENV perch %d appears, live, for session %d\n", p, p_info[p])
       :: (ENV_KINDS & 32) && p_dir[p] && !sp_busy[p] ->
          sp_busy[p] = true; printf("ENV the spool of perch %d is locked by another process\n", p)
       :: (ENV_KINDS & 64) && p_dir[p] && sp_file[p] && !sp_bad[p] ->
          sp_bad[p] = true; printf("ENV the spool of perch %d reads as not a database\n", p)
       :: (ENV_KINDS & 128) && p_dir[p] ->
          residual = residual ||
                     (st && st_perch == p && !st_flag && (sp_keys[p] & GEN_BIT(st_gen)));
          sp_file[p] = true; sp_zem[p] = false; sp_busy[p] = false; sp_bad[p] = false;
          sp_unfit[p] = false; sp_keys[p] = 0;
          printf("ENV the host makes the spool of perch %d afresh, empty\n", p)
       :: (ENV_KINDS & 256) && p_dir[p] && sp_file[p] && !sp_unfit[p] ->
          sp_unfit[p] = true; printf("ENV the spool of perch %d cannot take the notice\n", p)
       :: (ENV_KINDS & 352) && (sp_busy[p] || sp_bad[p] || sp_unfit[p]) ->
          sp_busy[p] = false; sp_bad[p] = false; sp_unfit[p] = false;
          printf("ENV the spool of perch %d clears\n", p)
       :: else -> skip
       fi;
       p = 0
     }
  :: n == 0 -> break
  od;
  /* the obstacles clear, and session 1 has a live perch again */
  atomic {
    sp_busy[0] = false; sp_busy[1] = false; sp_bad[0] = false; sp_bad[1] = false;
    sp_unfit[0] = false; sp_unfit[1] = false;
    if
    :: !p_dir[0] -> p_dir[0] = true; sp_file[0] = false; sp_zem[0] = false; sp_keys[0] = 0
    :: else -> skip
    fi;
    p_ready[0] = true; p_info[0] = 1;
    printf("ENV obstacles clear; perch 0 live for session 1\n");
    finished++
  }
}

/* Session 1, which keeps stopping on the newest release for ever. */
proctype Keeper() {
  byte v, target;
  mtype res;
  bool rec, ok, flag, live, resume, still_live;
  do
  :: hook_idle(NV, 1);
     atomic {
       v = 0; res = K_PRESENT; target = 0;
       rec = false; ok = false; flag = false; live = false; resume = false; still_live = false
     }
  od
}

#define NRUNS (RUNS + 1)

init {
  atomic {
    /* perch 0 serves session 1, perch 1 session 2 */
    p_dir[0] = true; p_ready[0] = true; p_info[0] = 1;
    p_dir[1] = true; p_ready[1] = true; p_info[1] = 2;
    run Env();
#if SCENARIO == 1
    /* sessions: two sessions on the new release, one on the one before, a remind */
#define RUNS 4
    run Hook(3, 1); run Hook(3, 2); run Hook(2, 2); run Remind(2)
#elif SCENARIO == 2
    /* releases: an older release first, a Stop hook without a session_id,
       a remind of any version */
#define RUNS 4
    run Hook(2, 1); run Hook(3, 0); run Hook(3, 2);
    if :: run Remind(1) :: run Remind(2) :: run Remind(3) fi
#elif SCENARIO == 3
    /* remind: a remind of the running version between runs of two sessions */
#define RUNS 4
    run Hook(3, 1); run Remind(3); run Hook(3, 2); run Hook(3, 1)
#elif SCENARIO == 5
    /* refusals: session 2 stops three times at a perch that keeps refusing,
       then session 1 */
#define RUNS 4
    run Hook(3, 2); run Hook(3, 2); run Hook(3, 2); run Hook(3, 1)
#elif SCENARIO == 6
    /* two sessions on the new release, nothing more: the shortest trails */
#define RUNS 2
    run Hook(3, 2); run Hook(3, 1)
#elif SCENARIO == 4
    /* beside the keeper: another session on an older release, a remind of any version */
#define RUNS 2
    run Hook(2, 2);
    if :: run Remind(1) :: run Remind(2) :: run Remind(3) fi
#endif
#ifdef LIVENESS
    run Keeper()
#endif
  }
#ifndef LIVENESS
  /* every bounded run ended and every obstacle cleared: session 1 stops on
     the newest release, and nothing dies any more */
  finished == NRUNS;
  atomic { crashes = 0; settled_phase = true; run Hook(NV, 1) }
  finished == NRUNS + 1;
  run Hook(NV, 1);
  finished == NRUNS + 2;
  /* recorded and announced (or lost with a perch that vanished), nothing
     left staged that a run could still settle */
  assert(sent == NV && !owe);
  assert(!(st && st_from == sent && st_to > sent))
#endif
}

#ifdef LIVENESS
/* under weak fairness, with the bounded runs and obstacles beside it */
ltl announced { <>[] (sent == NV && !owe) }
#endif
