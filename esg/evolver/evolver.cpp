#include <esg/evolver/evolver.hpp>
#include <esg/evolver/scenarioresultwriter.hpp>
#include <esg/evolver/scenariotempfile.hpp>
#include <esg/math/matrixutilities/matrixfunction.hpp>
#include <esg/processvalue/valueclaim.hpp>
#include <esg/utilities/callerlock.hpp>
#include <esg/utilities/esgutil.hpp>
#include <esg/utilities/interruption.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <set>

namespace QuantLib {

    namespace {

        void copy_row(const Array& from, Array& to) {
            if (to.size() != from.size())
                to = Array(from.size());
            std::copy(from.begin(), from.end(), to.begin());
        }

        /*! Runs `step` of a calculation (sizing its arrays for the grid, its
            path of a scenario). A failure is often a model's text ("not
            implemeted" from a model without the formula the calculation
            asks for): the generation's message names the calculation and
            the models it reads first. An interruption passes unchanged. */
        template <class Step>
        void naming_failures(const ext::shared_ptr<AdditionalCalc>& calc, const Step& step) {
            try {
                step();
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                std::vector<std::string> names;
                for (const auto& m : utils::find_unique_models(calc))
                    names.push_back(m->name());
                std::ostringstream on;
                if (!names.empty())
                    on << " on model" << (names.size() > 1 ? "s " : " ")
                       << string_join(names, ", ");
                QL_FAIL("calculation " << calc->name() << on.str() << ": " << e.what());
            }
        }

        void calculate(const ext::shared_ptr<AdditionalCalc>& calc, const TimeGridExt& grid) {
            naming_failures(calc, [&] { calc->calc_arr(grid); });
        }

        /*! A calculation computes its path only while its calculated flag
            is false (the flag is the memo of one scenario, see WrapperCalc):
            a flag left set would make the next scenario, in any later run,
            reuse a path computed for another one. A calculation clears the
            calculations and models it reads with its own flag. */
        void clear_flags(const EsgModel& models,
                         const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs) {
            for (Size i = 0; i < models.size(); ++i)
                models.processModel(i)->set_calculated_flag(false);
            for (const auto& c : calcs)
                c->set_calculated_flag(false);
        }
    }

    // ---- one scenario's draw ----

    MultiPathGeneratorPerformanceNoGSG::MultiPathGeneratorPerformanceNoGSG(
        const ext::shared_ptr<EsgModel>& esgModel, const TimeGridExt& timeGrid)
    : esgModel(esgModel), timeGrid(timeGrid),
      correlatedRandoms(esgModel->factor_size() * (timeGrid.size() > 0 ? timeGrid.size() - 1 : 0),
                        0.0) {}

    void MultiPathGeneratorPerformanceNoGSG::next_with_rng(const ext::shared_ptr<IRsgWrapper>& rsg,
                                                           MultiPathExt& paths) const {
        const Size m = esgModel->size();
        const std::vector<Real> draw = rsg->nextSequence();
        QL_REQUIRE(draw.size() == correlatedRandoms.size(),
                   "random sequence of " << draw.size() << " numbers, "
                                         << correlatedRandoms.size() << " expected");
        if (m == 1) {
            esgModel->processModel(0)->evolve_all(timeGrid, draw, 1, paths);
            return;
        }
        MatrixFunction::convertToRndSequence2(esgModel->cholesky_correlation(), draw,
                                              correlatedRandoms);
        for (Size i = 0; i < m; ++i)
            esgModel->processModel(i)->evolve_all(timeGrid, correlatedRandoms, m, paths);
    }

    // ---- interface ----

    IEvolverBase::IEvolverBase(const ext::shared_ptr<EsgModel>& esgModel,
                               const ext::shared_ptr<IRsgWrapper>& rsg,
                               const TimeGridExt& timeGrid)
    : esgModel(esgModel), rsg(rsg), timeGrid(timeGrid), isGenerated(false),
      timestamp(timeStamp::empty_currentDateTime()), timegridNum(timeGrid.size()),
      modelNum(esgModel->size()), simulNum(Size(rsg->sampleNum())), nextScenarioIndex(0) {}

    int IEvolverBase::generate() const {
        const int result = generateQuietly();
        if (result != 0)
            std::cout << lastError_ << std::endl;
        return result;
    }

    std::vector<std::vector<Real>> IEvolverBase::multipath_t_pos(Size, Size) const { return {}; }
    std::vector<std::vector<Real>> IEvolverBase::multipath(Size) const { return {}; }
    std::vector<Real> IEvolverBase::path(Size, Size) const { return {}; }

    std::vector<Path> IEvolverBase::analytic_value() const {
        std::vector<Path> result;
        for (Size i = 0; i < esgModel->size(); ++i) {
            Array values(timeGrid.size(), 0.0);
            esgModel->processModel(i)->analytic_value(values, timeGrid, 1);
            result.emplace_back(TimeGrid(timeGrid), values);
        }
        return result;
    }

    // ---- the file generator ----

    EvolverFileCalc::EvolverFileCalc(const ext::shared_ptr<EsgModel>& esgModel,
                                     const ext::shared_ptr<IRsgWrapper>& rsg,
                                     const TimeGridExt& timeGrid, const std::string& fileType,
                                     const std::string& filename, bool modelMomentMatch,
                                     const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs)
    : IEvolverBase(esgModel, rsg, timeGrid), fileType(fileType), filename(filename),
      modelMomentMatch(modelMomentMatch), calcs(calcs) {
        std::vector<const Claimable*> values;
        for (const auto& m : esgModel->processModels())
            values.push_back(m.get());
        for (const auto& c : calcs)
            values.push_back(c.get());
        const std::vector<const Claimable*> setUp = ValueClaim::closure(values);
        // the set-up hands the models this grid, their rows and offsets; it
        // reads only the source's description, which never changes
        const ValueClaim claim(ValueClaim::Closed(), setUp, ValueClaim::generation, this);
        values.push_back(rsg.get());
        evolved_ = ValueClaim::closure(values);
        prepare_models();
    }

    void EvolverFileCalc::prepare_models() const {
        // the models are shared: another generator built over them since may
        // have moved their path indices and random offsets elsewhere
        esgModel->set_timeGrid(timeGrid);
        esgModel->set_location_and_random(timeGrid, Size(rsg->seed()));
    }

    void EvolverFileCalc::check_names() const {
        // names may have changed since the factory checked them
        std::set<std::string> keys;
        for (Size i = 0; i < modelNum; ++i)
            nameutils::insert_unique(keys, esgModel->processModel(i)->name());
        for (const auto& c : calcs)
            nameutils::insert_unique(keys, c->name());
    }

    void EvolverFileCalc::reset() const {
        const ValueClaim claim(ValueClaim::Closed(), evolved_, ValueClaim::generation, this);
        restart();
    }

    void EvolverFileCalc::size_arrays() const {
        // whatever ended the last run over these values, the first scenario
        // of this one computes every path anew
        clear_flags(*esgModel, calcs);
        for (Size i = 0; i < modelNum; ++i)
            esgModel->processModel(i)->set_array(timeGrid);
        for (const auto& c : calcs)
            naming_failures(c, [&] { c->set_array(timeGrid); });
    }

    void EvolverFileCalc::forget_run() const noexcept {
        // nothing here may fail: the failure on its way out is the one to report
        clear_flags(*esgModel, calcs);
        for (Size i = 0; i < modelNum; ++i) {
            try {
                esgModel->processModel(i)->set_array(timeGrid);
            } catch (...) {
                // its statistics were zeroed before its expected path failed
            }
        }
        try {
            rsg->reset();
        } catch (...) {
            // the next run or in-memory scenario resets the source first
        }
    }

    void EvolverFileCalc::rewind() const {
        prepare_models();
        // the source returns to its state after its own skip; that skip is
        // what the archive records, so nothing more is discarded here
        rsg->reset();
        size_arrays();
    }

    void EvolverFileCalc::restart() const {
        nextScenarioIndex = 0;
        rewind();
        memoryDraw_ = ext::make_shared<MultiPathGeneratorPerformanceNoGSG>(esgModel, timeGrid);
        memoryPaths_ = resultsPath(false);
        prepared_ = true;
    }

    MultiPathExt EvolverFileCalc::resultsPath(bool factorArrays) const {
        MultiPathExt paths;
        paths.grid = timeGrid;
        paths.paths.reserve(modelNum + calcs.size());
        for (Size i = 0; i < modelNum; ++i) {
            const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
            Array row = factorArrays ? m->current_factor_arr() : Array(m->current_path_arr());
            if (row.size() < timegridNum) {
                Array wider(timegridNum, 0.0);
                std::copy(row.begin(), row.end(), wider.begin());
                row = wider;
            }
            paths.paths.push_back(row);
        }
        for (Size c = 0; c < calcs.size(); ++c)
            paths.paths.emplace_back(timegridNum, 0.0);
        return paths;
    }

    std::vector<std::vector<Real>> EvolverFileCalc::analyticPath() const {
        std::vector<std::vector<Real>> rows;
        for (Size i = 0; i < modelNum; ++i) {
            Array values(timegridNum, 0.0);
            esgModel->processModel(i)->analytic_value(values, timeGrid, 0);
            rows.emplace_back(values.begin(), values.end());
        }
        return rows;
    }

    ScenarioPath EvolverFileCalc::nextScenarioPath() const {
        const ValueClaim claim(ValueClaim::Closed(), evolved_, ValueClaim::generation, this);
        try {
            if (!prepared_ || claim.leftByFork()) {
                // left midway by a thread of the parent process: from scenario 0 again
                restart();
            } else if (claim.usedByOthers()) {
                // another generator, or a call that resized their arrays, used
                // the values since the last scenario: put this one's set-up back
                prepare_models();
                size_arrays();
            }
            MultiPathExt& paths = memoryPaths_;
            memoryDraw_->next_with_rng(rsg, paths);
            std::vector<boost::shared_array<double>> arrays;
            arrays.reserve(modelNum + calcs.size());
            for (Size i = 0; i < modelNum; ++i) {
                boost::shared_array<double> a(new double[timegridNum]);
                esgModel->processModel(i)->set_calculated_flag(true);
                std::copy(paths.paths[i].begin(), paths.paths[i].begin() + timegridNum,
                          a.get());
                arrays.push_back(a);
            }
            for (const auto& c : calcs) {
                boost::shared_array<double> a(new double[timegridNum]);
                calculate(c, timeGrid);
                const Array& p = c->current_path_arr();
                QL_REQUIRE(p.size() >= timegridNum, "calculation " << c->name() << " has "
                                                                    << p.size() << " values");
                std::copy(p.begin(), p.begin() + timegridNum, a.get());
                arrays.push_back(a);
            }
            clear_flags(*esgModel, calcs);
            ScenarioPath result(nextScenarioIndex, modelNum + calcs.size(), arrays, timeGrid);
            ++nextScenarioIndex;
            return result;
        } catch (...) {
            // the scenario that failed has drawn from the source and may
            // have computed some paths: the sequence starts again as a
            // fresh generator's does
            forget_run();
            prepared_ = false;
            throw;
        }
    }

    int EvolverFileCalc::generateQuietly() const {
        return modelMomentMatch ? evolve_all_mm(simulNum) : evolve_all_no_mm(simulNum);
    }

    namespace {
        void write_summary(ScenarioResultWriter& writer, const EvolverFileCalc& g,
                           const std::vector<std::vector<Real>>& analytic) {
            writer.write_singlepath_custom_data("analytic_data", analytic);
            const Size m = g.modelNum;
            writer.write_array2d_data("correlation",
                                      MatrixFunction::to_vector(g.esgModel->correlation()), {m, m});
            writer.write_array2d_data(
                "correlation_chol",
                MatrixFunction::to_vector(g.esgModel->cholesky_correlation()), {m, m});
            writer.write_input_json_data("input_json", g.inputJson);
        }

        /*! A model's path is finite by construction; a value that is not
            comes from parameters too large for the grid (a rate of 1e308, a
            volatility whose variance overflows) and would be stored as if it
            were a scenario. Calculations may hold IEEE results (a division
            by zero) and are not checked. Under moment matching the rows are
            checked as they are drawn, before matching, so that the message
            names the scenario where the value arose (matching would spread
            it to every scenario through the mean); the matched rows are
            checked again (`matched`): finite rows match to finite ones
            unless the model's mean over the scenarios (a sum that
            overflowed) or its expected path is not finite. */
        void require_finite_model_rows(const EvolverFileCalc& g, const MultiPathExt& paths,
                                       Size scenario, bool matched = false) {
            for (Size i = 0; i < g.modelNum; ++i) {
                const Real* v = paths.paths[i].begin();
                for (Size t = 0; t < g.timegridNum; ++t) {
                    if (std::isfinite(v[t]))
                        continue;
                    const std::string& name = g.esgModel->processModel(i)->name();
                    if (matched)
                        QL_FAIL("model " << name << " has a non-finite value (" << v[t]
                                         << ") at grid point " << t << " of scenario " << scenario
                                         << " after moment matching, from finite scenarios: its "
                                            "mean over the scenarios or its expected path is "
                                            "not finite there");
                    QL_FAIL("model " << name << " produced a non-finite value (" << v[t]
                                     << ") at grid point " << t << " of scenario " << scenario
                                     << ": its parameters are out of range for this grid");
                }
            }
        }

        /*! The common end of one scenario in both runs, once the model rows
            are final and checked: the calculations on them, the flags
            cleared, every row streamed to the archive and added to its sum.
            A calculation's path may take long (a formula of thousands of
            terms): the poller counts each one. */
        void finish_scenario(const EvolverFileCalc& g, MultiPathExt& paths,
                             ScenarioResultWriter& writer, const npy_info& info,
                             std::vector<std::vector<Real>>& sums, InterruptPoller& poller) {
            const Size models = g.modelNum, T = g.timegridNum;
            for (Size c = 0; c < g.calcs.size(); ++c) {
                calculate(g.calcs[c], g.timeGrid);
                copy_row(g.calcs[c]->current_path_arr(), paths.paths[models + c]);
                poller.tick(T);
            }
            clear_flags(*g.esgModel, g.calcs);
            for (Size r = 0; r < sums.size(); ++r) {
                const Array& row = paths.paths[r];
                writer.write_data(row, T, info.file);
                Real* sum = sums[r].data();
                const Real* v = row.begin();
                for (Size t = 0; t < T; ++t)
                    sum[t] += v[t];
            }
        }
    }

    int EvolverFileCalc::run(
        const std::function<void(ScenarioResultWriter&, const npy_info&)>& scenarios) const {
        lastError_.clear();
        try {
            // held before anything changes or any file is created
            const ValueClaim claim(ValueClaim::Closed(), evolved_, ValueClaim::generation, this);
            // the run leaves the source and the models past its last
            // scenario: the in-memory sequence starts again at scenario 0
            prepared_ = false;
            nextScenarioIndex = 0;
            try {
                check_names();
                // Everything the run reads of the market (curves, volatilities,
                // quotes: QuantLib computes a curve on its first read after a
                // quote moved) is read here, into the models' and calculations'
                // grid records and expected paths, while the caller's lock is
                // held; the scenarios read only those, so a market moved later
                // does not reach this archive.
                prepare_models();
                size_arrays();
                const std::vector<std::vector<Real>> analytic = analyticPath();
                callerlock::released([&] {
                    // the source returns to its state after its own skip; that skip
                    // is what the archive records, so nothing more is discarded here
                    rsg->reset();
                    ScenarioResultWriter writer(filename, esgModel, rsg, simulNum, timeGrid,
                                                modelMomentMatch, hashCode, calcs,
                                                inputJson.size());
                    writer.write_template();
                    npy_info info = writer.write_data_start();
                    scenarios(writer, info);
                    write_summary(writer, *this, analytic);
                    writer.commit();
                });
            } catch (...) {
                // an interruption, a calculation, a model or the writer
                // failing part-way through a scenario, while the values are
                // still held
                forget_run();
                throw;
            }
            isGenerated = true;
            timestamp = timeStamp::currentDateTime();
            return 0;
        } catch (const std::exception& e) {
            lastError_ = e.what();
            return -1;
        }
    }

    int EvolverFileCalc::evolve_all_no_mm(Size n) const {
        return run([&](ScenarioResultWriter& writer, const npy_info& info) {
            MultiPathExt paths = resultsPath(false);
            std::vector<std::vector<Real>> sums(modelNum + calcs.size(),
                                                std::vector<Real>(timegridNum, 0.0));
            MultiPathGeneratorPerformanceNoGSG gen(esgModel, timeGrid);
            InterruptPoller poller;
            const Size modelValues = modelNum * timegridNum;
            for (Size s = 0; s < simulNum; ++s) {
                gen.next_with_rng(rsg, paths);
                poller.tick(modelValues);
                require_finite_model_rows(*this, paths, s);
                finish_scenario(*this, paths, writer, info, sums, poller);
            }
            writer.end_write_data(info);
            for (auto& row : sums)
                for (Real& v : row)
                    v /= Real(n);
            writer.write_singlepath_custom_data("average_data", sums);
        });
    }

    int EvolverFileCalc::evolve_all_mm(Size n) const {
        return run([&](ScenarioResultWriter& writer, const npy_info& info) {
            const Size scenarios = simulNum;
            MultiPathExt paths = resultsPath(false);
            ScenarioTempFile temp(writer.start_directory());
            MultiPathGeneratorPerformanceNoGSG gen(esgModel, timeGrid);
            const Size modelValues = modelNum * timegridNum;

            // What a model's calculations read besides its path (the factor
            // paths of a two-factor model) is parked and matched with it: one
            // state of state_rows() rows per model, sized once; the draws that
            // made the path (a bond return's shock) are parked beside it and
            // come back unmatched.
            std::vector<Array> states, draws;
            states.reserve(modelNum);
            draws.reserve(modelNum);
            for (Size i = 0; i < modelNum; ++i) {
                const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
                states.emplace_back(m->state_rows() * timegridNum, 0.0);
                draws.emplace_back(m->draw_rows() * timegridNum, 0.0);
            }

            // pass 1: the models' average paths; their states parked in the file
            InterruptPoller poller;
            for (Size s = 0; s < scenarios; ++s) {
                gen.next_with_rng(rsg, paths);
                require_finite_model_rows(*this, paths, s);
                for (Size i = 0; i < modelNum; ++i) {
                    const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
                    m->set_calculated_flag(true);
                    m->accumulate_current_path_arr();
                }
                for (Size i = 0; i < modelNum; ++i) {
                    const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
                    m->write_state(states[i]);
                    temp.write(states[i].begin(), states[i].size());
                    m->write_draws(draws[i]);
                    temp.write(draws[i].begin(), draws[i].size());
                    m->set_calculated_flag(false);
                }
                poller.tick(modelValues);
            }
            temp.rewind();
            std::vector<std::vector<Real>> averages;
            for (Size i = 0; i < modelNum; ++i) {
                const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
                m->calculate_factor_aver_path_arr();
                const Array& a = m->aver_path_arr(0);
                averages.emplace_back(a.begin(), a.end());
            }

            // pass 2: the same states, matched, then the calculations on the
            // paths; a pace of its own (the calculations may cost far more)
            InterruptPoller matchedPoller;
            std::vector<std::vector<Real>> sums(modelNum + calcs.size(),
                                                std::vector<Real>(timegridNum, 0.0));
            for (Size s = 0; s < scenarios; ++s) {
                for (Size i = 0; i < modelNum; ++i) {
                    const ext::shared_ptr<ProcessModel>& m = esgModel->processModel(i);
                    temp.read(states[i].begin(), states[i].size());
                    m->match_state(states[i]);
                    temp.read(draws[i].begin(), draws[i].size());
                    m->restore_draws(draws[i]);
                    std::copy(states[i].begin(), states[i].begin() + timegridNum,
                              paths.paths[i].begin());
                    m->set_calculated_flag(true);
                }
                matchedPoller.tick(modelValues);
                require_finite_model_rows(*this, paths, s, true);
                finish_scenario(*this, paths, writer, info, sums, matchedPoller);
            }
            writer.end_write_data(info);
            const Real scale = 1.0 / Real(n);
            for (auto& row : sums)
                for (Real& v : row)
                    v *= scale;
            writer.write_singlepath_custom_data("average_data", averages);
            writer.write_singlepath_custom_data("mm_average_data", sums);
        });
    }

    // ---- names ----

    std::map<std::string, Size> EvolverFileCalc::asset_location_map() const {
        std::map<std::string, Size> m;
        for (Size i = 0; i < modelNum; ++i)
            m[nameutils::lower(esgModel->processModel(i)->name())] = i;
        for (Size c = 0; c < calcs.size(); ++c)
            m[nameutils::lower(calcs[c]->name())] = modelNum + c;
        return m;
    }

    ext::shared_ptr<ProcessModel> EvolverFileCalc::get_model(std::string name) const {
        const std::string key = nameutils::lower(name);
        for (Size i = 0; i < modelNum; ++i)
            if (nameutils::lower(esgModel->processModel(i)->name()) == key)
                return esgModel->processModel(i);
        QL_FAIL("unknown model name - " << name);
    }

    ext::shared_ptr<AdditionalCalc> EvolverFileCalc::get_addi_calc(std::string name) const {
        const std::string key = nameutils::lower(name);
        for (const auto& c : calcs)
            if (nameutils::lower(c->name()) == key)
                return c;
        QL_FAIL("unknown calc name - " << name);
    }

}
