// Open files of this process that a forked child never writes: in the child
// their descriptors name /dev/null and their stdio buffers are dropped.
#ifndef esg_utilities_parentonlyfile_hpp
#define esg_utilities_parentonlyfile_hpp

#include <cstdio>

namespace QuantLib {

    /*! One open descriptor (with the stdio stream over it, if any) that only
        this process writes, listed from hold() to release().

        Why: a child forked while another thread writes such a file (a
        generation in a Python daemon thread) shares the file's offset and
        lock with its parent and holds a copy of the stream's unwritten
        buffer, which its exit() flushes (the C library flushes every open
        stream at exit) into the parent's file at whatever offset the parent
        has reached: the parent's archive came out longer than written and
        no longer a ZIP. In the child, before anything of it runs, every
        listed stream's buffer is dropped and every listed descriptor is
        made to name /dev/null, so that nothing the child does (its exit, or
        a generation it goes on with in the thread that forked) writes into
        the parent's file, moves its offset or keeps its lock. The list and
        its mutex are constant-initialized, guarded across fork() by
        guardAcrossFork from the library's load on; the child's handler
        makes no allocation and takes no other lock.

        The owner releases before it closes (a descriptor number closed
        while listed may be reused for another file by the time of a fork),
        and empties the stream's buffer (fflush or __fpurge) before that, so
        that a child forked between the release and the close finds nothing
        to flush.
    */
    class ParentOnlyFile {
      public:
        ParentOnlyFile() = default;
        ~ParentOnlyFile() { release(); }
        ParentOnlyFile(const ParentOnlyFile&) = delete;
        ParentOnlyFile& operator=(const ParentOnlyFile&) = delete;

        //! lists `fd` and `stream` (the stream over `fd`, or null) in place of what was listed
        void hold(int fd, std::FILE* stream = nullptr);
        //! takes them off the list; they stay open
        void release();

      private:
        //! in the child: drops every listed buffer, points every listed descriptor at /dev/null
        static void afterForkInChild();
        //! the list guarded across fork() from the library's load on
        static const bool guardedAtLoad_;
        bool listed_ = false;
        ParentOnlyFile* previous_ = nullptr;
        ParentOnlyFile* next_ = nullptr;
        int fd_ = -1;
        std::FILE* stream_ = nullptr;
    };

}

#endif
